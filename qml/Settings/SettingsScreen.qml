import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import "SettingsViewElements"
import "../Controls/Dialogs.js" as Dialogs

// The settings screen: one scrolling column of the general, account and
// cloud blocks. Messages and questions open as dialogs made when shown.
Item {
    id: screen
    objectName: "settingsScreen"

    function showError(text) {
        Dialogs.openDialog(errorDialogLoader, "qrc:/Controls/TLErrorDialog.qml", { "text": String(text) })
    }

    function showInfo(title, text) {
        Dialogs.openDialog(infoDialogLoader, "qrc:/Controls/TLInfoDialog.qml", { "title": title, "text": text })
    }

    component Divider: Rectangle {
        height: 2
        color: "#ebebeb"
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.bottomMargin: 12
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: Math.max(500, column.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: scroll.availableWidth - 48
            spacing: 0

            GeneralBlock {
                Layout.fillWidth: true
            }
            Divider {}
            AccountBlock {
                objectName: "accountBlock"
                Layout.fillWidth: true
                onLogoutAsked: logoutQuestion.open()
                onChangePasswordAsked: changePasswordDialog.open()
                onFailed: screen.showError(message)
            }
            Divider {}
            CloudsBlock {
                Layout.fillWidth: true
                onCacheCleared: screen.showInfo("Clear the application cache",
                                                "The application cache has been successfully cleared")
                onAuthorizationFailed: screen.showInfo("Clouds", text)
            }
        }
    }

    ChangePasswordDialog {
        id: changePasswordDialog
    }

    MessageDialog {
        id: logoutQuestion
        objectName: "logoutQuestion"
        title: "Warning!"
        text: "Are you sure you want to logout?"
        icon: StandardIcon.Warning
        modality: Qt.ApplicationModal
        standardButtons: StandardButton.Yes | StandardButton.No
        onYes: settingsController.logout()
    }

    Loader {
        id: errorDialogLoader
        objectName: "errorDialogLoader"
    }

    Loader {
        id: infoDialogLoader
        objectName: "infoDialogLoader"
    }

    Connections {
        target: errorDialogLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
    }

    Connections {
        target: infoDialogLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { infoDialogLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { infoDialogLoader.source = "" }) }
    }
}
