import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Theme 1.0
import "../Login"
import "../Controls/PasswordValidation.js" as PasswordValidation

// The dialog that changes the account's password: the current one and the
// new one twice. The new one is checked here before the settings controller
// is asked; its answers close the dialog, mark the current password or open
// the error dialog. Closing empties the fields.
Dialog {
    id: dialog
    objectName: "changePasswordDialog"
    title: "Change password"
    modal: true
    width: 300
    // The fields' 260 points; the title bar comes on top of them.
    contentHeight: 260 - topPadding - bottomPadding
    padding: 16
    topPadding: 12
    closePolicy: Popup.CloseOnEscape
    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    property alias busy: busyIndicator.running

    function confirm() {
        var empty = false
        var required = [newField, confirmField]
        for (var i = 0; i < required.length; ++i) {
            if (required[i].text.length === 0) {
                required[i].errorText = "Field can't be empty!"
                empty = true
            }
        }
        if (empty)
            return
        if (newField.text.length < Theme.passwordLengthRequired) {
            newField.errorText = "Use at least %1 characters.".arg(Theme.passwordLengthRequired)
            return
        }
        if (PasswordValidation.hasEdgeSpace(newField.text)) {
            newField.errorText = "The password should not start and end with a space"
            return
        }
        if (!PasswordValidation.isPrintableAscii(newField.text)) {
            newField.errorText = "Incorrect Password"
            return
        }
        if (confirmField.text !== newField.text) {
            confirmField.errorText = "Passwords do not match!"
            return
        }
        busy = true
        settingsController.changePassword(currentField.text, newField.text)
    }

    onOpened: currentField.forceActiveFocus()
    onClosed: {
        busy = false
        var fields = [currentField, newField, confirmField]
        for (var i = 0; i < fields.length; ++i) {
            fields[i].text = ""
            fields[i].errorText = ""
        }
    }

    contentItem: FocusScope {
        Keys.onReturnPressed: dialog.confirm()
        Keys.onEnterPressed: dialog.confirm()
        // As Cancel, also while a field has the focus.
        Keys.onEscapePressed: dialog.close()

        ColumnLayout {
            anchors.fill: parent
            spacing: 4
            enabled: !dialog.busy

            LoginTextField {
                id: currentField
                objectName: "currentPasswordField"
                placeholderText: "Current password"
                echoMode: TextInput.Password
                Layout.fillWidth: true
                onAccepted: newField.forceActiveFocus()
            }
            LoginTextField {
                id: newField
                objectName: "newPasswordField"
                placeholderText: "New password"
                echoMode: TextInput.Password
                Layout.fillWidth: true
                onAccepted: confirmField.forceActiveFocus()
            }
            LoginTextField {
                id: confirmField
                objectName: "confirmPasswordField"
                placeholderText: "Confirm password"
                echoMode: TextInput.Password
                Layout.fillWidth: true
                onAccepted: dialog.confirm()
            }
            Item {
                Layout.fillHeight: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Button {
                    objectName: "cancelButton"
                    text: "Cancel"
                    flat: true
                    Layout.fillWidth: true
                    onClicked: dialog.close()
                }
                Button {
                    objectName: "confirmButton"
                    text: "Confirm"
                    Layout.fillWidth: true
                    onClicked: dialog.confirm()
                    contentItem: Text {
                        text: parent.text
                        color: "#ffffff"
                        font.pixelSize: 15
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 3
                        color: parent.down ? Qt.darker("#2980cc", 1.2) : "#2980cc"
                    }
                }
            }
        }

        BusyIndicator {
            id: busyIndicator
            objectName: "changePasswordBusy"
            anchors.centerIn: parent
            running: false
            visible: running
        }

        Loader {
            id: errorDialogLoader
            objectName: "errorDialogLoader"
        }

        Connections {
            target: errorDialogLoader.item
            ignoreUnknownSignals: true
            function onAccepted() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
            function onRejected() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
        }
    }

    Connections {
        target: settingsController
        enabled: dialog.visible
        function onChangePasswordSuccess() { dialog.close() }
        function onWrongPasswordEntered() {
            dialog.busy = false
            currentField.errorText = "Wrong password!"
        }
        function onChangePasswordError(error_message) {
            dialog.busy = false
            if (errorDialogLoader.item) {
                errorDialogLoader.item.text = String(error_message)
                errorDialogLoader.item.open()
                return
            }
            errorDialogLoader.setSource("qrc:/Controls/TLErrorDialog.qml", { "text": String(error_message) })
        }
    }
}
