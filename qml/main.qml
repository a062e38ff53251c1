import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Qt.labs.settings 1.0
import analytics 0.1
import "Main"

// The main window: the menu, the bars and the chosen screen (MainForm). The
// application controller shows and hides it around the lock and the editor;
// closing asks about unsaved drawings and unfinished critical tasks first and the window stays,
// busy, until the application has logged out and quits.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Tolvenard Quill"
    visible: true
    width: 1100
    height: 720
    minimumWidth: 900
    minimumHeight: 560
    color: "#f5f6f8"

    function exitAsked() {
        // Unsaved drawings are asked about first; Cancel keeps the program running.
        if (!form.leaveAsked())
            return
        if (appController.hasCriticalTasks())
            form.askCritical("Critical tasks were not finished! Are you sure you want to exit application?",
                             function() { appController.closeApplication() },
                             function() { appController.closeApplication() })
        else
            appController.closeApplication()
    }

    // The window's place and size, kept at the top level of the settings
    // record (the store moves an older "MainWindow" group's values there).
    Settings {
        property alias mainX: root.x
        property alias mainY: root.y
        property alias mainWidth: root.width
        property alias mainHeight: root.height
    }

    Tracker {
        id: tracker
        logLevel: Tracker.Debug
        sendInterval: 4000
        viewportSize: "%1x%2".arg(root.width).arg(root.height)
    }

    Connections {
        target: appController
        ignoreUnknownSignals: true
        function onShowMainScreenWindow() {
            root.show()
            form.reload()
        }
        function onHideMainScreenWindow() {
            root.hide()
            form.unload()
        }
        function onNoInternetConnectionAlert() {
            noInternet.open()
        }
    }

    // After the browser's authorisation of a cloud service the application
    // comes back to the front (the cloud dialog then raises itself).
    Connections {
        target: typeof addDocumentsFromRemoteStoragesController !== "undefined"
                ? addDocumentsFromRemoteStoragesController : null
        ignoreUnknownSignals: true
        function onAuthorizationInDriveDidEnd() {
            if (typeof settingsController !== "undefined" && settingsController)
                settingsController.activateWindow(root)
        }
    }

    onClosing: {
        close.accepted = false
        exitAsked()
    }

    MainForm {
        id: form
        anchors.fill: parent
        tracker: tracker
        enabled: !appController.busy
    }

    BusyIndicator {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        running: appController.busy === true
        visible: running
    }

    Dialog {
        id: noInternet
        objectName: "noInternetDialog"
        anchors.centerIn: parent
        modal: true
        title: "Warning!"
        standardButtons: Dialog.Ok
        Label { text: "You are not connected to the internet" }
    }
}
