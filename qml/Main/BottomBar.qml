import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import DocumentsController 1.0

// Under the menu: the synchronisation button, whose title, icon and colour
// follow the menu's sync state, and the lock button.
Rectangle {
    id: bar
    objectName: "bottomBar"
    color: "#1f2933"
    implicitHeight: 96

    property QtObject menu: null
    property int screenIndex: 0
    readonly property int syncState: menu ? menu.syncState : WithLeftMenuScreenController.Sync_Not_Synced
    readonly property var look: lookOf(syncState)
    // The sync button's tool tip: the last sync, and under it why
    // synchronisation failed, or why the device is offline, while it is.
    readonly property string syncToolTip: menu ? [menu.syncMessage, menu.syncFailure].filter(function(line) {
        return line.length > 0
    }).join("\n") : ""

    // Title, icon and title colour of the sync button in `state`.
    function lookOf(state) {
        switch (state) {
        case WithLeftMenuScreenController.Sync_Started:
            return { title: "Syncing", icon: "qrc:/Images/iconSyncProcess.svg", color: "#444444" }
        case WithLeftMenuScreenController.Sync_Completed:
            return { title: "Online", icon: "qrc:/Images/iconSyncOnline.svg", color: "#444444" }
        case WithLeftMenuScreenController.Sync_Failed:
            return { title: "Sync error", icon: "qrc:/Images/iconSyncOffline.svg", color: "#fc530b" }
        default:
            return { title: "Offline", icon: "qrc:/Images/iconSyncOffline.svg", color: "#848484" }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        Button {
            id: syncButton
            objectName: "syncButton"
            Layout.fillWidth: true
            text: bar.look.title
            ToolTip.visible: hovered && bar.syncToolTip.length > 0
            ToolTip.text: bar.syncToolTip
            onClicked: {
                bar.menu.syncButtonClicked()
                if (bar.screenIndex === 4 && typeof contactsController !== "undefined" && contactsController
                        && typeof contactsController.updateContacts === "function")
                    contactsController.updateContacts()
            }
            contentItem: RowLayout {
                spacing: 8
                Image {
                    id: syncIcon
                    objectName: "syncIcon"
                    Layout.alignment: Qt.AlignVCenter
                    source: bar.look.icon
                    sourceSize.width: 18
                    sourceSize.height: 18
                    RotationAnimation on rotation {
                        running: bar.syncState === WithLeftMenuScreenController.Sync_Started
                        from: 0
                        to: 360
                        duration: 1200
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) syncIcon.rotation = 0
                    }
                }
                Label {
                    objectName: "syncTitle"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.fillWidth: true
                    text: bar.look.title
                    color: bar.look.color
                    font.pixelSize: 13
                }
            }
        }

        Button {
            objectName: "lockButton"
            Layout.fillWidth: true
            text: "Lock"
            icon.source: "qrc:/Images/iconLock.svg"
            onClicked: bar.menu.lockButtonClicked()
        }
    }
}
