import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Login/Validation.js" as Validation

// Adding a contact: the e-mail (required, checked as the sign-in pages
// check it), first and last name. Confirm asks the controller and keeps the
// dialog open; the screen closes it on success, and on an error the user
// can correct the address. Opening empties the fields.
Dialog {
    id: dialog
    objectName: "addContactDialog"

    property QtObject controller: null
    property alias emailField: email
    property alias firstNameField: firstName
    property alias lastNameField: lastName
    property alias warning: warning
    property alias confirmButton: confirm
    property alias cancelButton: cancel

    title: "Add contact"
    modal: true
    width: 360
    anchors.centerIn: Overlay.overlay

    function confirmAdd() {
        var address = email.text.trim()
        if (!Validation.isEmail(address)) {
            warning.visible = true
            return
        }
        warning.visible = false
        if (controller)
            controller.addContact(address, firstName.text.trim(), lastName.text.trim())
    }

    onAboutToShow: {
        email.clear()
        firstName.clear()
        lastName.clear()
        warning.visible = false
        email.forceActiveFocus()
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        TextField {
            id: email
            objectName: "addContactEmailField"
            Layout.fillWidth: true
            placeholderText: "E-mail"
            selectByMouse: true
            onTextChanged: warning.visible = false
            Keys.onReturnPressed: dialog.confirmAdd()
            Keys.onEnterPressed: dialog.confirmAdd()
        }
        Label {
            id: warning
            objectName: "addContactEmailWarning"
            visible: false
            text: "Invalid email!"
            color: "#f02b2b"
            font.pixelSize: 12
        }
        TextField {
            id: firstName
            objectName: "addContactFirstNameField"
            Layout.fillWidth: true
            placeholderText: "First name"
            selectByMouse: true
        }
        TextField {
            id: lastName
            objectName: "addContactLastNameField"
            Layout.fillWidth: true
            placeholderText: "Last name"
            selectByMouse: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                id: cancel
                objectName: "addContactCancelButton"
                text: "Cancel"
                onClicked: dialog.close()
            }
            Button {
                id: confirm
                objectName: "addContactConfirmButton"
                text: "Add"
                highlighted: true
                onClicked: dialog.confirmAdd()
            }
        }
    }
}
