import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The in-app notifications under the top bar's button, oldest first: each
// with the person's picture and its title. A click on an entry reports its
// row (the form decides what opens); "Clear all" empties the list.
Popup {
    id: popup
    objectName: "notificationsPopup"
    width: 360
    padding: 0

    // The notifications list ("notificationsController").
    property QtObject controller: null
    signal entryChosen(int row)

    // A role's text; empty for a row that is gone (its delegate may still be
    // shown while it leaves, with undefined roles).
    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // Pictures of the application start with "/Images/"; anything else is
    // an avatar held by the image provider; none for a gone row or no path.
    function iconUrl(path) {
        var text = textOf(path)
        if (text === "")
            return ""
        return text.indexOf("/Images/") === 0 ? "qrc:" + text : "image://myprovider/" + text
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Label {
                Layout.fillWidth: true
                text: "Notifications"
                font.pixelSize: 16
                font.bold: true
                color: "#444444"
            }
            Button {
                objectName: "clearAllButton"
                flat: true
                text: "Clear all"
                enabled: list.count > 0
                onClicked: if (popup.controller) popup.controller.deleteAllNotifications()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#e0e0e0"
        }

        ListView {
            id: list
            objectName: "notificationsList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(contentHeight, 64), 400)
            clip: true
            model: popup.controller
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                objectName: "notificationEntry"
                width: ListView.view.width
                onClicked: popup.entryChosen(index)
                contentItem: RowLayout {
                    spacing: 12
                    Image {
                        objectName: "notificationIcon"
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        source: popup.iconUrl(model.iconSourcePath)
                        sourceSize.width: 36
                        sourceSize.height: 36
                        fillMode: Image.PreserveAspectFit
                    }
                    Label {
                        objectName: "notificationTitle"
                        Layout.fillWidth: true
                        text: popup.textOf(model.title)
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: "#444444"
                    }
                }
            }

            Label {
                objectName: "noNotificationsLabel"
                anchors.centerIn: parent
                visible: list.count === 0
                text: "No notifications"
                color: "#848484"
            }
        }
    }
}
