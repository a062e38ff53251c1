import QtQuick 2.15
import QtQuick.Controls 2.15

// Shown while an automatic sign-in runs; it closes itself when the sign-in
// ends either way or the account needs its missing names, once the window
// that follows is up.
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
        // The logo's pixels, drawn at build time, through the resource
        // provider: no image reader, decoder or plug-in before this window's
        // first frame (an SVG would load Qt SVG, and a "qrc:" image every
        // image-format plug-in).
        source: "image://resources/Images/logo.pixels"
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

    // Closed once the signal's other receivers have run (QML's handlers run
    // first): the window that follows is on the screen by then.
    Connections {
        target: signInController
        function onAutoLoginSuccess() { Qt.callLater(splash.close) }
        function onAutoLoginError() { Qt.callLater(splash.close) }
        function onUpdateInfoRequired() { Qt.callLater(splash.close) }
    }
}
