import QtQuick 2.15
import QtQuick.Controls 2.15

// Asks before reminding one signer; Yes calls the panel controller's
// notifyParticipant(row).
Dialog {
    id: dialog
    objectName: "reminderDialog"

    property var controller: null
    property int row: -1

    title: "Reminder"
    modal: true
    standardButtons: Dialog.Yes | Dialog.No
    anchors.centerIn: parent

    Label {
        width: Math.min(implicitWidth, 360)
        wrapMode: Text.WordWrap
        text: "The participant will be notified about the document by a push notification and an email if possible. Proceed?"
    }

    onAccepted: {
        if (controller && row >= 0)
            controller.notifyParticipant(row)
    }
}
