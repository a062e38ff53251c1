import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Edits a text field's text; Accept (or Enter) writes it to the kernel, Cancel leaves it.
Popup {
    id: window
    objectName: "textEditWindow"

    property var field: null

    function openFor(textField) {
        field = textField
        textInput.text = textField ? textField.kernelData : ""
        open()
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
