import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// Asks the password of a protected PDF file being added, naming the file; the
// document actions manager checks it on a worker (the window shows it is
// busy) and answers wrong or valid. Only the user gives the file up: Cancel,
// Escape or closing the window (the manager reports it and asks for the next
// protected file, if any). Being hidden otherwise (the application's lock)
// gives nothing up: the file stays in line and the window shows it again.
Window {
    id: window
    objectName: "pdfPasswordWindow"
    title: "Enter PDF password"
    width: 380
    height: 200
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    visible: false

    property QtObject manager: null
    property string path: ""
    // The shown file got its valid password.
    property bool answered: false
    readonly property bool checking: manager ? manager.checkingPassword === true : false
    // The file's name as the user knows it.
    readonly property string fileName: path.substring(path.lastIndexOf("/") + 1)

    function ask(filePath) {
        path = filePath
        answered = false
        wrong.visible = false
        field.clear()
        show()
        field.forceActiveFocus()
    }

    function confirm() {
        if (manager)
            manager.checkPassword(path, field.text)
    }

    // The user gives the shown file up.
    function cancel() {
        if (answered || path === "")
            return
        var given = path
        var target = manager
        answered = true
        hide()
        field.clear()
        // After this change has settled: the manager may ask for the next file at once.
        if (target)
            Qt.callLater(function() { target.cancelPassword(given) })
    }

    onClosing: function(close) {
        close.accepted = false
        cancel()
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
            if (filePath !== window.path || window.answered)
                return
            window.answered = true
            field.clear()
            window.hide()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Label {
            objectName: "pdfPasswordFile"
            Layout.fillWidth: true
            text: "\u201C" + window.fileName + "\u201D is protected. Enter its password to add it."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        TextField {
            id: field
            objectName: "pdfPasswordField"
            Layout.fillWidth: true
            placeholderText: "Password"
            echoMode: TextInput.Password
            focus: true
            Keys.onReturnPressed: window.confirm()
            Keys.onEnterPressed: window.confirm()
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
                objectName: "pdfPasswordCancel"
                text: "Cancel"
                onClicked: window.cancel()
            }
            Button {
                objectName: "pdfPasswordConfirm"
                text: "Confirm"
                onClicked: window.confirm()
            }
        }
    }

    // Escape wherever the focus is (the field lets it through).
    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: window.cancel()
    }
}
