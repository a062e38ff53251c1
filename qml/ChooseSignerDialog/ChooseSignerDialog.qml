import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Controls"
import "../Login/Validation.js" as Validation
import "../Controls/PersonName.js" as PersonName

// Choosing who signs a field: the user, anybody, one of the document's
// signers, or somebody invited by e-mail (address-book contacts suggested as
// the address is typed). openFor() names the field; opening loads the rows,
// a busy indicator showing until they are there. A chosen row, or a person
// just invited, is reported through the controller and closes the dialog;
// closing a new field's dialog without a choice reports no choice.
Popup {
    id: dialog
    objectName: "chooseSignerDialog"

    property QtObject controller: typeof appController !== "undefined" && appController.infoController
                                  ? appController.infoController.chooseSignerController : null
    // Opened for a field just placed (its signer must be decided).
    property bool newField: false
    // A choice was reported since the dialog opened.
    property bool chosen: false
    readonly property alias busy: busy.running
    readonly property alias list: signerList
    readonly property alias invite: invite

    function openFor(annotationId, isNew) {
        if (controller)
            controller.setAnnotationId(annotationId)
        newField = isNew
        chosen = false
        open()
    }

    function choose(row) {
        chosen = true
        if (controller)
            controller.chooseSigner(row)
        close()
    }

    function inviteAddress(text) {
        var address = text.trim()
        if (address.length === 0) {
            invite.warning = "Please enter an e-mail address"
            return
        }
        if (!Validation.isEmail(address)) {
            invite.warning = "Please enter a valid e-mail address"
            return
        }
        invite.warning = ""
        if (controller)
            controller.addNewParticipant(address)
    }

    modal: true
    focus: true
    width: 380
    height: 460
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        invite.clear()
        invite.warning = ""
        if (controller)
            controller.loadContacts()
    }
    onClosed: {
        // Also called as the dialog goes away, its items and properties
        // already gone: nothing to reset or answer then.
        if (!busy)
            return
        busy.running = false
        if (newField && !chosen && controller)
            controller.chooseSigner(-1)
    }

    Connections {
        target: dialog.controller
        ignoreUnknownSignals: true
        function onContactsLoadingStarted() { busy.running = true }
        function onContactsLoadingFinished() { busy.running = false }
        function onAddParticipantError(error_message) { invite.warning = error_message }
        function onAddParticipantSuccess(index) { dialog.choose(index) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            Layout.fillWidth: true
            text: "Choose signer"
            font.pixelSize: 16
            font.bold: true
        }

        InputFieldWithSuggestions {
            id: invite
            Layout.fillWidth: true
            fieldObjectName: "inviteEmailField"
            placeholderText: "Invite via email"
            actionText: "Invite"
            suggestions: dialog.controller ? dialog.controller.suggestionsModel : null
            filterProperty: "email"
            onAccepted: dialog.inviteAddress(text)
            onActionClicked: dialog.inviteAddress(invite.text)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: signerList
                objectName: "signerList"
                anchors.fill: parent
                clip: true
                keyNavigationEnabled: true
                model: dialog.controller ? dialog.controller.contactsModel : null
                Keys.onReturnPressed: if (currentIndex >= 0) dialog.choose(currentIndex)
                Keys.onEnterPressed: if (currentIndex >= 0) dialog.choose(currentIndex)

                delegate: ItemDelegate {
                    objectName: "signerRow"
                    width: ListView.view.width
                    highlighted: ListView.isCurrentItem
                    onClicked: dialog.choose(index)

                    contentItem: RowLayout {
                        spacing: 10

                        Rectangle {
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            radius: 7
                            color: model.color
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                Layout.fillWidth: true
                                text: PersonName.title(model.firstName, model.lastName, model.email)
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: PersonName.hasName(model.firstName, model.lastName, model.email)
                                text: model.email
                                color: "#808080"
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            BusyIndicator {
                id: busy
                objectName: "signerBusy"
                anchors.centerIn: parent
                running: false
            }
        }
    }
}
