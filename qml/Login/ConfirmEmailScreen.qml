import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// After a registration: the user is asked to confirm the e-mail, then goes on
// into the application.
Item {
    id: page
    objectName: "confirmEmailPage"

    property Item form: null

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 16

        Label {
            text: "Almost There!"
            color: "#444444"
            font.pixelSize: 24
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Check your email to confirm your registration"
            color: "#8e8e8e"
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Button {
            objectName: "getStartedButton"
            text: "Get Started"
            Layout.fillWidth: true
            onClicked: signInController.confirmEmail()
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
    }
}
