import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Theme 1.0
import "../../Login"

// The signed-in user: names, e-mail and company, with "Edit" (names,
// company and the way to the password change) and "Logout". Return saves
// (or starts editing), Escape cancels.
FocusScope {
    id: block

    property bool editing: false
    property bool busy: false
    readonly property var user: settingsController.userInfo

    signal logoutAsked()
    signal changePasswordAsked()
    signal failed(string message)

    implicitHeight: column.implicitHeight

    function field(name) {
        return user ? user[name] : ""
    }

    function edit() {
        firstNameField.text = field("firstName")
        lastNameField.text = field("lastName")
        companyField.text = field("company")
        firstNameField.errorText = ""
        lastNameField.errorText = ""
        editing = true
        firstNameField.forceActiveFocus()
    }

    function save() {
        var empty = false
        var required = [firstNameField, lastNameField]
        for (var i = 0; i < required.length; ++i) {
            if (required[i].text.length === 0) {
                required[i].errorText = "Field can't be empty!"
                empty = true
            }
        }
        if (empty)
            return
        if (firstNameField.text === field("firstName") && lastNameField.text === field("lastName")
                && companyField.text === field("company")) {
            editing = false
            return
        }
        busy = true
        settingsController.updateUserInfo(firstNameField.text, lastNameField.text, companyField.text)
    }

    Keys.onReturnPressed: editing ? save() : edit()
    Keys.onEnterPressed: editing ? save() : edit()
    Keys.onEscapePressed: editing = false

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        Label {
            text: "Account"
            color: "#444444"
            font.pixelSize: 18
            Layout.bottomMargin: 6
        }

        RowLayout {
            spacing: 12
            visible: !block.editing
            Layout.fillWidth: true

            Rectangle {
                width: 48
                height: 48
                radius: 24
                color: "#ffc97d"
                Text {
                    anchors.centerIn: parent
                    text: (block.field("firstName").charAt(0) + block.field("lastName").charAt(0)).toUpperCase()
                    color: "#ffffff"
                    font.pixelSize: 18
                }
                Image {
                    anchors.fill: parent
                    source: block.field("iconSource")
                    visible: status === Image.Ready
                    fillMode: Image.PreserveAspectCrop
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: "accountNameLabel"
                    text: block.field("firstName") + " " + block.field("lastName")
                    color: "#444444"
                    font.pixelSize: 15
                }
                Label {
                    text: block.field("email")
                    color: "#8e8e8e"
                }
                Label {
                    text: block.field("company")
                    color: "#8e8e8e"
                    visible: text.length > 0
                }
            }
            Button {
                objectName: "editButton"
                text: "Edit"
                onClicked: block.edit()
            }
            Button {
                objectName: "logoutButton"
                text: "Logout"
                onClicked: block.logoutAsked()
            }
        }

        ColumnLayout {
            spacing: 4
            visible: block.editing
            enabled: !block.busy
            Layout.maximumWidth: 320

            LoginTextField {
                id: firstNameField
                objectName: "editFirstNameField"
                placeholderText: "First name"
                maximumLength: Theme.maximumRegValueLength
                Layout.fillWidth: true
                onAccepted: block.save()
            }
            LoginTextField {
                id: lastNameField
                objectName: "editLastNameField"
                placeholderText: "Last name"
                maximumLength: Theme.maximumRegValueLength
                Layout.fillWidth: true
                onAccepted: block.save()
            }
            LoginTextField {
                id: companyField
                objectName: "editCompanyField"
                placeholderText: "Company"
                Layout.fillWidth: true
                onAccepted: block.save()
            }
            Label {
                objectName: "changePasswordLink"
                text: "<a href=\"changePassword\">Change password</a>"
                textFormat: Text.StyledText
                linkColor: "#2980cc"
                onLinkActivated: block.changePasswordAsked()
            }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "cancelEditButton"
                    text: "Cancel"
                    onClicked: block.editing = false
                }
                Button {
                    objectName: "saveButton"
                    text: "Save"
                    onClicked: block.save()
                }
                BusyIndicator {
                    running: block.busy
                    visible: running
                    implicitHeight: 32
                    implicitWidth: 32
                }
            }
        }
    }

    Connections {
        target: settingsController
        function onUpdateInfoSuccess() {
            block.busy = false
            block.editing = false
        }
        function onUpdateInfoError(error_message) {
            block.busy = false
            block.failed(error_message)
        }
    }
}
