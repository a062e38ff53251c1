import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// Asks the password of a protected PDF file being added; the document
// actions manager checks it on a worker (the window shows it is busy) and
// answers wrong or valid. Closed without a valid password, the file is given
// up (the manager reports it and asks for the next protected file, if any).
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
    // The shown file got its valid password.
    property bool answered: false
    readonly property bool checking: manager ? manager.checkingPassword === true : false

    function ask(filePath) {
        path = filePath
        answered = false
        wrong.visible = false
        show()
        field.forceActiveFocus()
    }

    function confirm() {
        if (manager)
            manager.checkPassword(path, field.text)
    }

    onVisibleChanged: {
        if (visible)
            return
        field.clear()
        if (!answered && manager) {
            // After this change has settled: the manager may ask for the next file at once.
            var given = path
            var target = manager
            Qt.callLater(function() { target.cancelPassword(given) })
        }
    }

    Connections {
        target: window.manager
        ignoreUnknownSignals: true
        function onShowPasswordDialog(filePath) {
            window.ask(filePath)
        }
        function onPasswordWrong(filePath) {
            if (filePath === window.path)
                wrong.visible = true
        }
        function onValidPassword(filePath, password) {
            if (filePath !== window.path || !window.visible)
                return
            window.answered = true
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
        RowLayout {
            Layout.fillWidth: true
            BusyIndicator {
                objectName: "pdfPasswordBusy"
                running: window.checking
                visible: running
                implicitWidth: 28
                implicitHeight: 28
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "pdfPasswordConfirm"
                text: "Confirm"
                onClicked: window.confirm()
            }
        }
    }
}
