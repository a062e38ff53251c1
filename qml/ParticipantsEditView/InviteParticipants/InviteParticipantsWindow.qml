import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The invite window of one role ("Add signer" / "Add observer"): the address
// book's suggestions to pick from (InviteContent) and Apply, which invites
// the chosen ones in the order they were chosen. Closing drops the choice.
Popup {
    id: window
    objectName: "inviteParticipantsWindow"

    property var controller: null
    // 0 signers, 1 observers.
    property int role: 0
    readonly property var suggestions: controller ? controller.suggestionListModel : null
    readonly property int chosen: suggestions ? suggestions.selectedItemsCount : 0

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
    height: 480
    modal: true
    focus: true
    padding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // The suggestions are those of the empty search whenever the window is
    // closed (the panel's fields filter the same rows), so opening shows them
    // as they are: a fresh read now would drop a choice made before it lands.
    onOpened: content.reset()
    onClosed: {
        if (suggestions)
            suggestions.deselectAll()
        content.clearSearch()
    }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            objectName: "inviteTitle"
            text: window.role === 0 ? qsTr("Add signer") : qsTr("Add observer")
            font.pixelSize: 16
            font.bold: true
        }

        InviteContent {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: window.controller
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "inviteChosen"
                Layout.fillWidth: true
                text: qsTr("Chosen: ") + window.chosen
                color: "#555555"
            }
            Button {
                objectName: "inviteCancelButton"
                text: qsTr("Cancel")
                flat: true
                onClicked: window.close()
            }
            Button {
                objectName: "inviteApplyButton"
                text: qsTr("Apply")
                highlighted: true
                enabled: window.chosen !== 0
                onClicked: {
                    window.controller.addSelectedParticipants(window.role)
                    window.close()
                }
            }
        }
    }
}
