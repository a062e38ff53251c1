import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// The login window: a new one for each showing, starting on the sign-in
// page. It closes itself when a sign-in or the missing-name page succeeds
// and after a logout; the application controller destroys it once hidden.
ApplicationWindow {
    id: loginWindow
    objectName: "loginWindow"
    flags: Qt.Window | Qt.FramelessWindowHint
    title: "Tolvenard Quill"
    visible: true
    width: 370
    height: 600
    minimumWidth: 370
    minimumHeight: 600
    color: "#ffffff"

    Component.onCompleted: {
        x = Screen.virtualX + (Screen.width - width) / 2
        y = Screen.virtualY + (Screen.height - height) / 2
    }

    SignInForm {
        anchors.fill: parent
    }

    // Closed once the success's other receivers have run: QML's handlers run
    // before the application's, which makes and shows the main window; closed
    // at once, the window would leave nothing on the screen meanwhile.
    Connections {
        target: signInController
        function onLoginSuccess() { Qt.callLater(loginWindow.close) }
        function onUpdateInfoSuccess() { Qt.callLater(loginWindow.close) }
    }

    Connections {
        target: appController
        function onLoggedOut() { loginWindow.close() }
    }
}
