import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Theme 1.0

// The missing-name page: an account without its first or last name completes
// it here; cancelling logs the user out.
FocusScope {
    id: page
    objectName: "updateInfoPage"

    property Item form: null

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
        form.busy = true
        signInController.updateInfo(firstNameField.text, lastNameField.text, companyField.text)
    }



    Keys.onReturnPressed: save()
    Keys.onEnterPressed: save()
    Keys.onEscapePressed: signInController.onUpdateInfoCancelled()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        anchors.topMargin: 40
        anchors.bottomMargin: 24
        spacing: 12

        Label {
            text: "Create new Tolvenard ID"
            color: "#444444"
            font.pixelSize: 20
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 16
        }
        LoginTextField {
            id: firstNameField
            objectName: "infoFirstNameField"
            focus: true
            placeholderText: "First name"
            maximumLength: Theme.maximumRegValueLength
            Layout.fillWidth: true
            onAccepted: lastNameField.forceActiveFocus()
        }
        LoginTextField {
            id: lastNameField
            objectName: "infoLastNameField"
            placeholderText: "Last name"
            maximumLength: Theme.maximumRegValueLength
            Layout.fillWidth: true
            onAccepted: companyField.forceActiveFocus()
        }
        LoginTextField {
            id: companyField
            objectName: "infoCompanyField"
            placeholderText: "Company (optional)"
            Layout.fillWidth: true
            onAccepted: page.save()
        }
        Button {
            objectName: "saveButton"
            text: "Save"
            Layout.fillWidth: true
            onClicked: page.save()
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
            objectName: "infoCancelLink"
            text: "<a href=\"cancel\">Cancel</a>"
            textFormat: Text.StyledText
            linkColor: "#2a2a2a"
            Layout.alignment: Qt.AlignHCenter
            onLinkActivated: signInController.onUpdateInfoCancelled()
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
