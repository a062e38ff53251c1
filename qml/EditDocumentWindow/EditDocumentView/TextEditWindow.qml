import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Edits a text field's text; Accept (or Enter) writes it to the kernel, Cancel leaves it.
// A character no output can draw (a colour emoji, ...) is refused as it is typed or pasted,
// with a message, rather than printed as a box.
Popup {
    id: window
    objectName: "textEditWindow"

    property var field: null
    // The text as it stood after the last edit that was kept.
    property string keptText: ""
    property string refusal: ""

    function openFor(textField) {
        field = textField
        textInput.text = textField ? textField.kernelData : ""
        keptText = textInput.text
        refusal = ""
        open()
    }

    function checkEdit() {
        const refused = field ? field.firstUndrawable(textInput.text) : ""
        if (refused === "") {
            keptText = textInput.text
            refusal = ""
            return
        }
        // Back to the text before the edit, the cursor where the edit began.
        const cursor = Math.max(0, textInput.cursorPosition - (textInput.text.length - keptText.length))
        textInput.text = keptText
        textInput.cursorPosition = Math.min(cursor, keptText.length)
        // The code point too: the screen may have no glyph for the character either.
        const code = "U+" + refused.codePointAt(0).toString(16).toUpperCase()
        refusal = qsTr("\u201C%1\u201D (%2) cannot be drawn in a document and was not typed").arg(refused).arg(code)
    }

    function accept() {
        if (field) {
            field.kernelData = textInput.text
            field.storageDataInKernel()
        }
        close()
    }

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: textInput.forceActiveFocus()
    onClosed: field = null

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            text: qsTr("Text")
            font.bold: true
        }

        TextField {
            id: textInput
            objectName: "textEditField"
            Layout.preferredWidth: 320
            selectByMouse: true
            onAccepted: window.accept()
            onTextEdited: window.checkEdit()
        }

        Label {
            objectName: "textEditRefusal"
            visible: window.refusal !== ""
            text: window.refusal
            color: "#b00020"
            wrapMode: Text.Wrap
            Layout.preferredWidth: 320
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "textEditCancel"
                text: qsTr("Cancel")
                onClicked: window.close()
            }
            Button {
                objectName: "textEditAccept"
                text: qsTr("Accept")
                highlighted: true
                onClicked: window.accept()
            }
        }
    }
}
