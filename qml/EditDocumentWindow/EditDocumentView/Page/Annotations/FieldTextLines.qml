import QtQuick 2.15

// The lines of a text or date field as the export draws them, in page points: each line's
// baseline where the export puts it, at the size it draws them.
Item {
    id: lines

    // The field (a TLAnnotationText) whose shown lines these are.
    required property Item annotation

    anchors.fill: parent

    // The shown lines as one text (joined by line feeds) in the shown font, for reading; the
    // lines below draw it.
    Text {
        objectName: "fieldText"
        visible: false
        text: lines.annotation.shownLines.join("\n")
        font.family: lines.annotation.displayFamily
        font.bold: lines.annotation.isBold
        font.italic: lines.annotation.isItalic
        font.pixelSize: Math.max(1, lines.annotation.shownFontSize)
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: lines.annotation.textInset
        anchors.rightMargin: lines.annotation.textInset
        clip: true

        Repeater {
            model: lines.annotation.shownLines

            Text {
                objectName: "fieldTextLine"
                // Text is drawn at whole pixel sizes: a value drawn smaller than its whole size
                // (too long for its box) is scaled down from its top-left corner.
                readonly property real shownScale: lines.annotation.shownScale
                transform: Scale {
                    xScale: shownScale
                    yScale: shownScale
                }
                // Its baseline where the export puts it, whichever font draws its characters.
                y: lines.annotation.shownBaseline + index * lines.annotation.shownLineHeight - baselineOffset * shownScale
                // A right-to-left line ends at the box's right edge, as the export draws it: the
                // letter spacing Qt leaves after the last character falls on that side.
                x: effectiveHorizontalAlignment === Text.AlignRight ? font.letterSpacing * shownScale : 0
                width: parent.width / shownScale
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font.family: lines.annotation.displayFamily
                font.bold: lines.annotation.isBold
                font.italic: lines.annotation.isItalic
                font.pixelSize: Math.max(1, lines.annotation.shownFontSize)
                font.kerning: false
                font.hintingPreference: Font.PreferNoHinting
                font.letterSpacing: lines.annotation.shownFontSize * 0.05
            }
        }
    }
}
