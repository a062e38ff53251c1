import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A date field: its date in the field's font, in page points.
TLAnnotationDate {
    id: field
    widthRatio: 0.1
    heightRatio: widthRatio / 5

    // The date as the export draws it: laid into the field by the same rule, made smaller where
    // it needs; a date too large even then is drawn whole, smaller still, and the frame marks it.
    // A field without its date yet is marked while its box is too small for a date.
    readonly property bool contentOverflows: !field.shownWhole

    FieldTextLines {
        annotation: field
    }
}
