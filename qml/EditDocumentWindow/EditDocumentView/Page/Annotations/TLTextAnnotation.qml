import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A text field: its text in the field's font, in page points.
TLAnnotationText {
    id: field
    widthRatio: 0.1
    heightRatio: widthRatio / 5

    // The text as the export draws it: laid into the field by the same rule, made smaller where
    // it needs; a text too large even then shows what fits and the frame marks it.
    readonly property bool contentOverflows: field.kernelData.length > 0 && !field.shownWhole

    // The shown lines as one text (joined by line feeds) in the shown font, for reading; the
    // lines below draw it.
    Text {
        objectName: "fieldText"
        visible: false
        text: field.shownLines.join("\n")
        font.family: field.displayFamily
        font.bold: field.isBold
        font.italic: field.isItalic
        font.pixelSize: Math.max(1, field.shownFontSize)
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: field.textInset
        anchors.rightMargin: field.textInset
        clip: true

        Repeater {
            model: field.shownLines

            Text {
                objectName: "fieldTextLine"
                // Its baseline where the export puts it, whichever font draws its characters.
                y: field.shownBaseline + index * field.shownLineHeight - baselineOffset
                // A right-to-left line ends at the box's right edge, as the export draws it: the
                // letter spacing Qt leaves after the last character falls on that side.
                x: effectiveHorizontalAlignment === Text.AlignRight ? font.letterSpacing : 0
                width: parent.width
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font.family: field.displayFamily
                font.bold: field.isBold
                font.italic: field.isItalic
                font.pixelSize: Math.max(1, field.shownFontSize)
                font.kerning: false
                font.hintingPreference: Font.PreferNoHinting
                font.letterSpacing: field.shownFontSize * 0.05
            }
        }
    }
}
