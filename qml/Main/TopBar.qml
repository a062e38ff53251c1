import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Above the screen: the search field, the notifications button, the add
// button and the signed-in user with the user menu.
Rectangle {
    id: bar
    objectName: "topBar"
    color: "#ffffff"
    implicitHeight: 56

    property QtObject menu: null
    property string searchHint: ""
    property string addText: ""
    // Notifications in the list: the button's icon tells whether any wait.
    property int notificationsCount: 0
    // The add popup opens under it.
    readonly property Item addButton: addButton
    signal addClicked()
    signal notificationsClicked()
    signal accountSettingsChosen()
    signal aboutChosen()
    signal logoutChosen()

    function clearSearch() {
        search.clear()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        SearchField {
            id: search
            Layout.preferredWidth: 320
            hint: bar.searchHint
            visible: bar.searchHint.length > 0
            onTextChanged: if (bar.menu) bar.menu.searchString = text
        }
        Item { Layout.fillWidth: true }
        ToolButton {
            objectName: "notificationsButton"
            icon.source: "qrc:" + (bar.notificationsCount > 0 ? "/Images/iconNotificationsNew"
                                                               : "/Images/iconNotifications")
            icon.color: "transparent"
            icon.width: 24
            icon.height: 24
            onClicked: bar.notificationsClicked()
        }
        Button {
            id: addButton
            objectName: "addButton"
            visible: bar.addText.length > 0
            text: bar.addText
            icon.source: "qrc:/Images/iconAdd.svg"
            icon.color: "#ffffff"
            palette.buttonText: "#ffffff"
            onClicked: bar.addClicked()
            background: Rectangle {
                implicitHeight: 40
                radius: 3
                color: parent.down ? "#1f6aab" : "#2980cc"
            }
        }
        ToolButton {
            id: userButton
            objectName: "userButton"
            onClicked: userMenu.open()
            contentItem: RowLayout {
                spacing: 8
                Image {
                    Layout.alignment: Qt.AlignVCenter
                    source: bar.menu && bar.menu.currentLoggedInUserAvatarPath
                            ? bar.menu.currentLoggedInUserAvatarPath : "qrc:/Images/iconUserPhoto_mini.svg"
                    sourceSize.width: 28
                    sourceSize.height: 28
                }
                Label {
                    objectName: "userNameLabel"
                    Layout.alignment: Qt.AlignVCenter
                    text: bar.menu ? bar.menu.currentLoggedInUserName : ""
                    font.pixelSize: 14
                    color: "#444444"
                }
            }
            UserMenu {
                id: userMenu
                x: userButton.width - width
                y: userButton.height
                menu: bar.menu
                onAccountSettingsChosen: bar.accountSettingsChosen()
                onAboutChosen: bar.aboutChosen()
                onLogoutChosen: bar.logoutChosen()
            }
        }
    }
}
