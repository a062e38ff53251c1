import QtQuick 2.15
import QtQuick.Controls 2.15

// Shown while an automatic sign-in runs; it closes itself when the sign-in
// ends either way or the account needs its missing names.
ApplicationWindow {
    id: splash
    flags: Qt.SplashScreen
    visible: true
    title: "Tolvenard Quill"
    width: 370
    height: 560
    minimumWidth: 370
    minimumHeight: 560

    Image {
        id: logo
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -40
        source: "qrc:/Images/logo.svg"
        sourceSize.width: 160
        sourceSize.height: 160
    }
    Text {
        anchors.top: logo.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Tolvenard Quill"
        font.pixelSize: 24
    }

    Connections {
        target: signInController
        function onAutoLoginSuccess() { splash.close() }
        function onAutoLoginError() { splash.close() }
        function onUpdateInfoRequired() { splash.close() }
    }
}
