import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The About box: the application's name and version.
Dialog {
    id: about
    objectName: "aboutDialog"
    property string version: ""
    title: "About Tolvenard Quill"
    modal: true
    anchors.centerIn: parent
    standardButtons: Dialog.Ok

    ColumnLayout {
        spacing: 8
        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Images/logo.svg"
            sourceSize.width: 64
            sourceSize.height: 64
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Tolvenard Quill"
            font.pixelSize: 18
        }
        Label {
            objectName: "aboutVersion"
            Layout.alignment: Qt.AlignHCenter
            text: "Version " + about.version
        }
    }
}
