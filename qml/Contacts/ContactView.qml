import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One contact (a ContactModel) as the head of the details panel: the
// colour circle, the display name, the e-mail and the company ("No company"
// when it has none); with showStatus, the signing status.
Item {
    id: view
    objectName: "contactView"

    property QtObject contact: null
    property bool showStatus: false

    // The signing status `s` as the contact's own view names it.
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
            return "Complete"
        }
    }

    implicitHeight: layout.implicitHeight

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 56
            implicitHeight: 56
            radius: 28
            color: view.contact ? view.contact.color : "#848484"
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                objectName: "contactDisplayName"
                Layout.fillWidth: true
                // displayName has no change signal of its own: read the
                // fields it is made of so the label follows an edit.
                text: view.contact ? (view.contact.firstName, view.contact.lastName, view.contact.email,
                                      view.contact.displayName) : ""
                elide: Text.ElideRight
                font.pixelSize: 20
                color: "#222222"
            }
            Label {
                objectName: "contactViewEmail"
                Layout.fillWidth: true
                text: view.contact ? view.contact.email : ""
                elide: Text.ElideRight
                color: "#848484"
            }
            Label {
                objectName: "contactCompanyLabel"
                Layout.fillWidth: true
                text: view.contact && view.contact.company.length > 0 ? view.contact.company : "No company"
                elide: Text.ElideRight
                color: "#848484"
            }
            Label {
                objectName: "contactViewStatus"
                visible: view.showStatus
                text: view.contact ? view.statusText(view.contact.status) : ""
                color: "#2980cc"
            }
        }
    }
}
