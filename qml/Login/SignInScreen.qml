import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Validation.js" as Validation

// The sign-in page: e-mail, password, "Remember password", and the ways to
// the password recovery and to the registration.
FocusScope {
    id: page
    objectName: "signInPage"

    property Item form: null
    readonly property alias email: emailField.text

    function signIn() {
        var empty = false
        if (emailField.text.length === 0) {
            emailField.errorText = "Field can't be empty!"
            empty = true
        }
        if (passwordField.text.length === 0) {
            passwordField.errorText = "Field can't be empty!"
            empty = true
        }
        if (empty)
            return
        if (!Validation.isEmail(emailField.text)) {
            emailField.errorText = "Invalid email!"
            return
        }
        if (passwordField.text.length < 6) {
            passwordField.errorText = "Password is too short!"
            return
        }
        if (!appController.hasInternetConnection()) {
            form.showError("You are not connected to the internet!")
            return
        }
        form.busy = true
        signInController.startLogin(emailField.text, passwordField.text)
    }

    Component.onCompleted: {
        if (signInController.wasPreviouslyLoggedIn())
            emailField.text = signInController.getUserEmail()
    }

    Keys.onReturnPressed: signIn()
    Keys.onEnterPressed: signIn()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        anchors.topMargin: 40
        anchors.bottomMargin: 24
        spacing: 12

        Label {
            text: "Sign In with Tolvenard ID"
            color: "#444444"
            font.pixelSize: 20
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 16
        }

        LoginTextField {
            id: emailField
            objectName: "emailField"
            focus: true
            placeholderText: "\u2709  Email"
            Layout.fillWidth: true
            onAccepted: passwordField.forceActiveFocus()
        }

        LoginTextField {
            id: passwordField
            objectName: "passwordField"
            placeholderText: "Password"
            echoMode: TextInput.Password
            Layout.fillWidth: true
            onAccepted: page.signIn()
        }

        LoginCheckBox {
            objectName: "rememberCheckBox"
            text: "Remember password"
            // What is stored; the user's change is passed on.
            checked: signInController.rememberMe
            onToggled: signInController.setRememberMe(checked)
        }

        Button {
            objectName: "signInButton"
            text: "Sign In"
            Layout.fillWidth: true
            onClicked: page.signIn()
            contentItem: Text {
                text: parent.text
                color: "#ffffff"
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 42
                radius: 3
                color: parent.down ? Qt.darker("#2980cc", 1.2) : "#2980cc"
            }
        }

        Label {
            objectName: "forgotPasswordLink"
            text: "<a href=\"passwordRecovery\">Forgot password?</a>"
            textFormat: Text.StyledText
            linkColor: "#2a2a2a"
            Layout.alignment: Qt.AlignHCenter
            onLinkActivated: Qt.openUrlExternally(signInController.webAddresses.passwordRecovery)
        }

        Item {
            Layout.fillHeight: true
        }

        Rectangle {
            color: "#f9f9f9"
            border.color: "#dbdbdb"
            Layout.fillWidth: true
            implicitHeight: 48

            Row {
                anchors.centerIn: parent
                spacing: 6

                Label {
                    text: "No account?"
                    color: "#8e8e8e"
                }
                Label {
                    objectName: "signUpLink"
                    text: "<a href=\"signUp\">Sign up!</a>"
                    textFormat: Text.StyledText
                    linkColor: "#2980cc"
                    onLinkActivated: signInController.onNeedToSignUp()
                }
            }
        }
    }
}
