import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The cloud services' switches and the cache clearing. Switching a service
// on starts its authorisation in the browser and leaves the switch off until
// the service reports it authorised; switching it off signs it out. A
// failed authorisation is passed on with its text for the user.
ColumnLayout {
    id: block
    spacing: 6

    signal cacheCleared()
    signal authorizationFailed(string text)

    component CloudRow: RowLayout {
        id: row
        property string name
        property color tint
        property bool enabledNow: false
        signal chosen(bool on)
        function authorised() { toggle.checked = true }

        spacing: 10
        Layout.fillWidth: true

        Rectangle {
            width: 24
            height: 24
            radius: 4
            color: row.tint
            Text {
                anchors.centerIn: parent
                text: row.name.charAt(0)
                color: "#ffffff"
                font.bold: true
            }
        }
        Label {
            text: row.name
            color: "#444444"
            Layout.fillWidth: true
        }
        Switch {
            id: toggle
            objectName: row.objectName + "Switch"
            checked: row.enabledNow
            onToggled: {
                row.chosen(checked)
                checked = false
            }
        }
        Connections {
            target: row
            function onEnabledNowChanged() { toggle.checked = row.enabledNow }
        }
    }

    Label {
        text: "Clouds"
        color: "#444444"
        font.pixelSize: 18
        Layout.bottomMargin: 6
    }
    CloudRow {
        id: boxRow
        objectName: "box"
        name: "Box"
        tint: "#0061d5"
        enabledNow: settingsController.boxEnabled
        onChosen: settingsController.setBoxEnabled(on)
    }
    CloudRow {
        id: googleRow
        objectName: "googleDrive"
        name: "Google Drive"
        tint: "#1fa463"
        enabledNow: settingsController.googleDriveEnabled
        onChosen: settingsController.setGoogleDriveEnabled(on)
    }
    CloudRow {
        id: oneDriveRow
        objectName: "oneDrive"
        name: "OneDrive"
        tint: "#0364b8"
        enabledNow: settingsController.oneDriveEnabled
        onChosen: settingsController.setOneDriveEnabled(on)
    }
    Button {
        objectName: "clearCacheButton"
        text: "Clear application's cache"
        Layout.topMargin: 8
        onClicked: settingsController.clearCache()
    }

    Connections {
        target: settingsController
        function onBoxAuthorized() { boxRow.authorised() }
        function onGoogleDriveAuthorized() { googleRow.authorised() }
        function onOneDriveAuthorized() { oneDriveRow.authorised() }
        function onCleanCacheSuccess() { block.cacheCleared() }
        function onCloudAuthorizationFailed(text) { block.authorizationFailed(text) }
    }
}
