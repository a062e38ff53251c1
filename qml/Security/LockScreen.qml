import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import "../Login"

// The window shown while the application is locked: the account's e-mail
// and its password asked again. Quitting (the title bar's close or the
// window manager's) and changing the account first ask the application about
// unfinished critical tasks; the application controller closes this window
// (closeLockScreen) after an unlock or a quit.
ApplicationWindow {
    id: lockWindow
    objectName: "lockScreen"
    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    title: "Tolvenard Quill"
    visible: true
    width: 370
    height: 600
    minimumWidth: 370
    minimumHeight: 600
    color: "#ffffff"

    function unlock() {
        if (passwordField.text.length === 0) {
            passwordField.errorText = "Field can't be empty!"
            return
        }
        lockScreenController.unlock(passwordField.text)
    }

    // `yes` runs when the question is answered with Yes.
    function ask(text, yes) {
        question.text = text
        question.yesAction = yes
        question.open()
    }

    function quit() {
        if (appController.hasCriticalTasks())
            ask("Critical tasks were not finished! Are you sure you want to exit application?",
                function() { appController.closeLockScreen(true) })
        else
            appController.closeLockScreen(true)
    }

    function changeAccount() {
        if (appController.hasCriticalTasks())
            ask("Critical tasks were not finished! Are you sure you want to logout?",
                function() { lockScreenController.changeAccount() })
        else
            ask("Are you sure you want to logout?", function() { lockScreenController.changeAccount() })
    }

    // The window manager's close is the title bar's close: the same
    // question first, and the application decides what closes.
    onClosing: function(close) {
        close.accepted = false
        lockWindow.quit()
    }

    Component.onCompleted: {
        x = Screen.virtualX + (Screen.width - width) / 2
        y = Screen.virtualY + (Screen.height - height) / 2
    }

    header: ToolBar {
        background: Rectangle {
            implicitHeight: 44
            color: "#2980cc"
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            spacing: 8

            Image {
                source: "qrc:/Images/logo.svg"
                sourceSize.width: 24
                sourceSize.height: 24
            }
            Label {
                text: "Tolvenard Quill"
                color: "#ffffff"
                font.pixelSize: 16
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "lockCloseButton"
                text: "\u2715"
                onClicked: lockWindow.quit()
                contentItem: Text {
                    text: parent.text
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        // The window has no frame: the title bar moves it.
        DragHandler {
            target: null
            onActiveChanged: if (active) lockWindow.startSystemMove()
        }
    }

    // The password input has the focus when the window opens.
    FocusScope {
        id: content
        anchors.fill: parent
        focus: true

        // Return on the background unlocks; a click there takes the focus
        // from the input.
        Keys.onReturnPressed: lockWindow.unlock()
        Keys.onEnterPressed: lockWindow.unlock()

        MouseArea {
            anchors.fill: parent
            onClicked: content.forceActiveFocus()
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 65
            anchors.rightMargin: 65
            anchors.topMargin: 60
            spacing: 0

            Image {
                source: "qrc:/Images/logo.svg"
                sourceSize.width: 100
                sourceSize.height: 100
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "lockEmailLabel"
                text: lockScreenController.email
                color: "#444444"
                font.family: "Open Sans"
                font.pointSize: 10
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 40
            }
            LoginTextField {
                id: passwordField
                objectName: "lockPasswordField"
                focus: true
                placeholderText: "Password"
                echoMode: TextInput.Password
                Layout.fillWidth: true
                Layout.topMargin: 18
                onAccepted: lockWindow.unlock()
            }
            Button {
                objectName: "unlockButton"
                text: "Unlock"
                Layout.fillWidth: true
                Layout.topMargin: 20
                onClicked: lockWindow.unlock()
                contentItem: Text {
                    text: parent.text
                    color: "#ffffff"
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 42
                    radius: 3
                    color: parent.down ? Qt.darker("#2980cc", 1.2) : "#2980cc"
                }
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 40
            color: "#f9f9f9"
            border.color: "#dbdbdb"

            Label {
                objectName: "changeAccountLink"
                anchors.centerIn: parent
                text: "Change account"
                color: "#2a2a2a"
                font.family: "Open Sans"
                font.pointSize: 8
                font.underline: true
                opacity: 0.7

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: lockWindow.changeAccount()
                }
            }
        }
    }

    Connections {
        target: lockScreenController
        function onUnlockSuccess() { appController.closeLockScreen(false) }
        function onUnlockFail(error_msg) { passwordField.errorText = String(error_msg) }
    }

    MessageDialog {
        id: question
        objectName: "lockQuestionDialog"
        property var yesAction: null
        title: "Warning!"
        icon: StandardIcon.Warning
        modality: Qt.ApplicationModal
        standardButtons: StandardButton.Yes | StandardButton.No
        onYes: if (yesAction) yesAction()
    }
}
