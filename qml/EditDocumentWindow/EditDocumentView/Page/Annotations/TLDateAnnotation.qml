import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A date field: its date in the field's font, in page points.
TLAnnotationDate {
    id: field
    widthRatio: 0.1
    heightRatio: widthRatio / 5

    // The date is larger than the field: its end is elided and the frame marks it.
    readonly property bool contentOverflows: shown.text.length > 0
                                             && (shown.truncated || shown.contentHeight > shown.height + 0.5)

    Text {
        id: shown
        objectName: "fieldText"
        anchors.fill: parent
        anchors.leftMargin: field.margin + 1
        anchors.rightMargin: field.margin + 1
        verticalAlignment: Text.AlignVCenter
        clip: true
        elide: Text.ElideRight
        text: field.kernelData
        font.family: field.displayFamily
        font.bold: field.isBold
        font.italic: field.isItalic
        font.pixelSize: Math.max(1, Math.round(field.fontSize))
    }
}
