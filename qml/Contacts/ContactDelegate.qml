import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Controls/PersonName.js" as PersonName

// One row of a contact list: a circle of the contact's colour with the
// initials, the name (first and last name, else the e-mail) and the e-mail;
// with showStatus, the signing status beside them. The list sets the
// fields from its delegate.
ItemDelegate {
    id: delegate
    objectName: "contactDelegate"

    // The list's row shown (-1 outside a list).
    property int row: -1
    property string firstName: ""
    property string lastName: ""
    property string email: ""
    property color contactColor: "#848484"
    property int status: 0
    property bool showStatus: false
    readonly property string name: PersonName.title(firstName, lastName, email)

    // The signing status `s` as a list row names it.
    function statusText(s) {
        switch (s) {
        case 0:
        case 1:
            return "Unread"
        case 2:
            return "Waiting for queue"
        case 3:
            return "Waiting"
        default:
            return "Signed"
        }
    }

    function initials() {
        var letters = (firstName.length > 0 ? firstName.charAt(0) : "")
                + (lastName.length > 0 ? lastName.charAt(0) : "")
        if (letters.length === 0 && email.length > 0)
            letters = email.charAt(0)
        return letters.toUpperCase()
    }

    implicitHeight: 56

    background: Rectangle {
        color: delegate.highlighted ? "#e3eefa" : delegate.down ? "#eef1f4" : "transparent"
    }

    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            objectName: "contactCircle"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 36
            implicitHeight: 36
            radius: 18
            color: delegate.contactColor

            Label {
                anchors.centerIn: parent
                text: delegate.initials()
                color: "#ffffff"
                font.pixelSize: 14
                font.bold: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Label {
                objectName: "contactName"
                Layout.fillWidth: true
                text: delegate.name
                elide: Text.ElideRight
                font.pixelSize: 14
                color: "#222222"
            }
            Label {
                objectName: "contactEmail"
                Layout.fillWidth: true
                visible: PersonName.hasName(delegate.firstName, delegate.lastName, delegate.email)
                text: delegate.email
                elide: Text.ElideRight
                font.pixelSize: 12
                color: "#848484"
            }
        }

        Label {
            objectName: "contactStatus"
            Layout.alignment: Qt.AlignVCenter
            visible: delegate.showStatus
            text: delegate.statusText(delegate.status)
            font.pixelSize: 12
            color: "#2980cc"
        }
    }
}
