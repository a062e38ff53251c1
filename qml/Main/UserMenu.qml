import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The signed-in user's menu: name, e-mail and avatar, then the account's
// settings, the About box and the logout.
Menu {
    id: userMenu
    objectName: "userMenu"
    width: 280
    property QtObject menu: null
    signal accountSettingsChosen()
    signal aboutChosen()
    signal logoutChosen()

    MenuItem {
        enabled: false
        height: 72
        // Shows who is signed in; nothing to choose.
        contentItem: RowLayout {
            spacing: 10
            Image {
                source: userMenu.menu && userMenu.menu.currentLoggedInUserAvatarPath
                        ? userMenu.menu.currentLoggedInUserAvatarPath : "qrc:/Images/imgUserPhotoDefault.svg"
                sourceSize.width: 44
                sourceSize.height: 44
            }
            ColumnLayout {
                spacing: 2
                Label {
                    text: userMenu.menu ? userMenu.menu.currentLoggedInUserName : ""
                    color: "#444444"
                    font.bold: true
                }
                Label {
                    objectName: "userEmailLabel"
                    text: userMenu.menu ? userMenu.menu.currentLoggedInUserEmail : ""
                    color: "#848484"
                }
            }
        }
    }
    MenuSeparator {}
    MenuItem {
        objectName: "accountSettingsItem"
        text: "Account Settings"
        onTriggered: userMenu.accountSettingsChosen()
    }
    MenuItem {
        objectName: "aboutItem"
        text: "About Tolvenard Quill"
        onTriggered: userMenu.aboutChosen()
    }
    MenuItem {
        objectName: "logoutItem"
        text: "Logout"
        onTriggered: userMenu.logoutChosen()
    }
}
