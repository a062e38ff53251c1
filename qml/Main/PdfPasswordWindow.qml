import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// Asks the password of a protected PDF file being added; the document
// actions manager checks it and answers wrong or valid.
Window {
    id: window
    objectName: "pdfPasswordWindow"
    title: "Enter PDF password"
    width: 360
    height: 170
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    visible: false

    property QtObject manager: null
    property string path: ""

    function ask(filePath) {
        path = filePath
        wrong.visible = false
        show()
        field.forceActiveFocus()
    }

    function confirm() {
        if (manager)
            manager.checkPassword(path, field.text)
    }

    onVisibleChanged: if (!visible) field.clear()

    Connections {
        target: window.manager
        ignoreUnknownSignals: true
        function onShowPasswordDialog(filePath) {
            window.ask(filePath)
        }
        function onPasswordWrong(filePath) {
            wrong.visible = true
        }
        function onValidPassword(filePath, password) {
            window.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        TextField {
            id: field
            objectName: "pdfPasswordField"
            Layout.fillWidth: true
            placeholderText: "Password"
            echoMode: TextInput.Password
            focus: true
            Keys.onReturnPressed: window.confirm()
            Keys.onEnterPressed: window.confirm()
            Keys.onEscapePressed: window.close()
        }
        Label {
            id: wrong
            objectName: "pdfPasswordWrong"
            text: "Wrong password"
            color: "#fc530b"
            visible: false
        }
        Button {
            objectName: "pdfPasswordConfirm"
            Layout.alignment: Qt.AlignRight
            text: "Confirm"
            onClicked: window.confirm()
        }
    }
}
