import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The document's window: its name and Close, until the editor is written.
ApplicationWindow {
    id: editor
    objectName: "editorWindow"
    title: documentName.text
    visible: true
    width: 900
    height: 640

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Label {
            id: documentName
            objectName: "editorDocumentName"
            Layout.alignment: Qt.AlignHCenter
            text: appController.docController ? appController.docController.documentName : ""
            font.pixelSize: 18
        }
        Button {
            objectName: "editorCloseButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Close"
            onClicked: {
                editor.close()
                appController.closeDocument()
            }
        }
    }
}
