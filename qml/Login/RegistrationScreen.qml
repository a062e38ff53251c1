import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Theme 1.0
import "Validation.js" as Validation
import "../Controls/PasswordValidation.js" as PasswordValidation

// The registration page: a new account's e-mail, password (twice), names and
// company, the terms and the marketing choice.
FocusScope {
    id: page
    objectName: "registrationPage"

    property Item form: null

    function signUp() {
        var empty = false
        var required = [emailField, passwordField, confirmField, firstNameField, lastNameField]
        for (var i = 0; i < required.length; ++i) {
            if (required[i].text.length === 0) {
                required[i].errorText = "Field can't be empty!"
                empty = true
            }
        }
        if (empty)
            return
        if (PasswordValidation.hasEdgeSpace(passwordField.text)) {
            passwordField.errorText = "The password should not start and end with a space"
            return
        }
        if (!Validation.isEmail(emailField.text)) {
            emailField.errorText = "Invalid email!"
            return
        }
        if (passwordField.text.length < Theme.passwordLengthRequired) {
            passwordField.errorText = "Use at least %1 characters.".arg(Theme.passwordLengthRequired)
            return
        }
        if (!PasswordValidation.isPrintableAscii(passwordField.text)) {
            passwordField.errorText = "Incorrect Password!"
            return
        }
        if (confirmField.text !== passwordField.text) {
            confirmField.errorText = "Passwords do not match!"
            return
        }
        if (!termsCheckBox.checked) {
            form.showError("To proceed you must agree to Age Certification, Terms & Conditions, and Privacy Policy")
            return
        }
        form.busy = true
        if (!appController.hasInternetConnection()) {
            form.showError("You are not connected to the internet!")
            form.busy = false
            return
        }
        signInController.performRegistration(emailField.text, passwordField.text, firstNameField.text,
                                              lastNameField.text, companyField.text, marketingCheckBox.checked,
                                              termsCheckBox.checked)
    }



    Keys.onReturnPressed: signUp()
    Keys.onEnterPressed: signUp()
    Keys.onEscapePressed: signInController.onRegistrationCancelled()

    // The form fits the window at its smallest; with larger fonts it scrolls, so that Sign Up
    // can always be reached.
    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.y + column.height + 8
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

    ColumnLayout {
        id: column
        x: 40
        y: 12
        width: flick.width - 80
        spacing: 2

        Label {
            text: "Create new Tolvenard ID"
            color: "#444444"
            font.pixelSize: 20
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 6
        }

        LoginTextField {
            id: emailField
            objectName: "regEmailField"
            focus: true
            placeholderText: "Email"
            Layout.fillWidth: true
            onAccepted: passwordField.forceActiveFocus()
        }
        LoginTextField {
            id: passwordField
            objectName: "regPasswordField"
            placeholderText: "Password"
            echoMode: TextInput.Password
            Layout.fillWidth: true
            onAccepted: confirmField.forceActiveFocus()
        }
        LoginTextField {
            id: confirmField
            objectName: "regConfirmField"
            placeholderText: "Confirm password"
            echoMode: TextInput.Password
            Layout.fillWidth: true
            onAccepted: firstNameField.forceActiveFocus()
        }
        Label {
            text: "Use at least %1 characters".arg(Theme.passwordLengthRequired)
            color: "#8e8e8e"
            font.pixelSize: 11
        }
        LoginTextField {
            id: firstNameField
            objectName: "regFirstNameField"
            placeholderText: "First name"
            maximumLength: Theme.maximumRegValueLength
            Layout.fillWidth: true
            onAccepted: lastNameField.forceActiveFocus()
        }
        LoginTextField {
            id: lastNameField
            objectName: "regLastNameField"
            placeholderText: "Last name"
            maximumLength: Theme.maximumRegValueLength
            Layout.fillWidth: true
            onAccepted: companyField.forceActiveFocus()
        }
        LoginTextField {
            id: companyField
            objectName: "regCompanyField"
            placeholderText: "Company (optional)"
            Layout.fillWidth: true
            onAccepted: page.signUp()
        }

        RowLayout {
            Layout.fillWidth: true
            LoginCheckBox {
                id: termsCheckBox
                topPadding: 2
                bottomPadding: 2
                objectName: "termsCheckBox"
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.StyledText
                color: "#444444"
                linkColor: "#2980cc"
                font.pixelSize: 12
                text: "I agree to <a href=\"ageCertification\">Age certification</a>, "
                      + "<a href=\"termsAndConditions\">Terms &amp; Conditions</a> and "
                      + "<a href=\"privacyPolicy\">Privacy Policy</a>"
                onLinkActivated: Qt.openUrlExternally(signInController.webAddresses[link])
            }
        }
        LoginCheckBox {
            id: marketingCheckBox
            topPadding: 2
            bottomPadding: 2
            objectName: "marketingCheckBox"
            text: "Marketing emails"
        }

        Button {
            objectName: "signUpButton"
            text: "Sign Up"
            Layout.fillWidth: true
            onClicked: page.signUp()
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
                color: parent.down ? Qt.darker("#22d63a", 1.2) : "#22d63a"
            }
        }
        Label {
            objectName: "cancelLink"
            text: "<a href=\"cancel\">Cancel</a>"
            textFormat: Text.StyledText
            linkColor: "#2a2a2a"
            Layout.alignment: Qt.AlignHCenter
            onLinkActivated: signInController.onRegistrationCancelled()
        }
    }
    }
}
