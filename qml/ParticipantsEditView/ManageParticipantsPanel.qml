import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Controls"
import "InviteParticipants"

// The participants step of a draft: an e-mail field and a list for the
// signers, the same for the observers, and the fixed signing order. Enter in
// a field invites that e-mail; the field's "+" does the same with the typed
// e-mail, and opens the invite window for its role only while the field is
// empty. Rows are dragged onto the other list to change their role, and
// within the signers (while the order is fixed) to change the order. The
// controller does the work; this file only lays it out.
Item {
    id: panel
    objectName: "manageParticipantsPanel"

    property var controller: typeof appController !== "undefined" && appController && appController.infoController
                             ? appController.infoController.participantController : null
    readonly property var docModel: controller ? controller.docModel : null
    // The usage tracker, when the window hands one in.
    property var tracker: null
    readonly property alias inviteWindow: invite

    function fieldOf(role) {
        return role === 0 ? signerField : observerField
    }

    function openInvite(role) {
        invite.role = role
        invite.open()
    }

    // Enter's invite of a typed e-mail (`value` is already trimmed).
    function inviteEmail(value, role) {
        if (controller)
            controller.addParticipantWithEmail(value, role)
    }

    // The field's "+": the typed e-mail as Enter takes it, else the invite window.
    function actionOf(role) {
        var value = fieldOf(role).text.trim()
        if (value.length > 0)
            inviteEmail(value, role)
        else
            openInvite(role)
    }

    // `fromRole`'s row `row` dropped on `targetRole`'s list at `targetRow` (-1: after the last).
    function dropRow(fromRole, row, targetRole, targetRow) {
        if (!controller)
            return
        // The lists are rebuilt by the call: never under the dragged delegate's own handler.
        if (fromRole !== targetRole) {
            Qt.callLater(function () { panel.controller.onParticipantRoleChanged(row, targetRole) })
        } else if (targetRole === 0 && docModel && docModel.hasOrder) {
            var to = targetRow < 0 ? signersList.count - 1 : targetRow
            if (to !== row)
                Qt.callLater(function () { panel.controller.onParticipantPositionChanged(row, to) })
        }
    }

    implicitWidth: 320

    // One role's list: rows with the colour, the name (or e-mail) and a remove
    // button; an empty list shows `emptyText`, which opens the invite window.
    // A row dragged onto a list reports rowDropped with the row under the
    // drop point (-1 below the last).
    component ParticipantList: Item {
        id: list

        property int role: 0
        property bool ordered: false
        property string emptyText: ""
        property alias model: view.model
        readonly property alias count: view.count
        readonly property alias view: view
        // Where a dragged row floats (the panel), so no list clips it.
        property Item dragLayer: null

        signal emptyClicked()
        signal removeClicked(int row)
        signal rowDropped(int fromRole, int row, int targetRow)

        ListView {
            id: view
            anchors.fill: parent
            clip: true
            spacing: 4
            // Rows are dragged, not flicked; the scroll bar and the wheel scroll.
            interactive: false
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: slot
                width: ListView.view.width
                height: 44

                Rectangle {
                    id: card
                    objectName: "participantRow"
                    // What a drop reads from its source.
                    readonly property int role: list.role
                    readonly property int row: index

                    width: slot.width
                    height: slot.height
                    radius: 4
                    color: dragArea.drag.active ? "#e3eefa" : "#f7f8fa"
                    border.color: "#e1e4e8"
                    Drag.active: dragArea.drag.active
                    Drag.keys: ["participant"]
                    Drag.source: card
                    Drag.hotSpot.x: 12
                    Drag.hotSpot.y: height / 2

                    states: State {
                        when: dragArea.drag.active && list.dragLayer !== null
                        ParentChange {
                            target: card
                            parent: list.dragLayer
                        }
                    }

                    MouseArea {
                        id: dragArea
                        anchors.fill: parent
                        drag.target: card
                        onReleased: {
                            card.Drag.drop()
                            card.x = 0
                            card.y = 0
                        }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 4
                        spacing: 8

                        Label {
                            visible: list.ordered
                            text: (index + 1) + "."
                            color: "#555555"
                        }
                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            width: 12
                            height: 12
                            radius: 6
                            color: model.color
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Label {
                                objectName: "participantName"
                                Layout.fillWidth: true
                                text: (model.firstName + " " + model.lastName).trim() || model.email
                                elide: Text.ElideRight
                                font.pixelSize: 13
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: (model.firstName + " " + model.lastName).trim() !== ""
                                text: model.email
                                elide: Text.ElideRight
                                font.pixelSize: 11
                                color: "#848484"
                            }
                        }
                        ToolButton {
                            objectName: "removeParticipantButton"
                            text: "\u00d7"
                            onClicked: list.removeClicked(index)
                        }
                    }
                }
            }
        }

        DropArea {
            anchors.fill: parent
            keys: ["participant"]
            onDropped: function (drop) {
                var source = drop.source
                if (!source || source.row === undefined)
                    return
                drop.accept()
                list.rowDropped(source.role, source.row, view.indexAt(drop.x + view.contentX, drop.y + view.contentY))
            }
        }

        Label {
            objectName: list.objectName + "Empty"
            anchors.fill: parent
            visible: view.count === 0
            text: list.emptyText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#848484"

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: list.emptyClicked()
            }
        }
    }

    Connections {
        target: panel.controller
        ignoreUnknownSignals: true
        function onAddParticipantSuccess(role) {
            panel.fieldOf(role).clear()
        }
        function onAddParticipantError(role, message) {
            panel.fieldOf(role).warning = message
        }
        function onHasSignOrderChanged(hasSignOrder) {
            orderSwitch.checked = hasSignOrder
        }
    }

    Connections {
        target: panel.docModel
        ignoreUnknownSignals: true
        function onHasOrderChanged(hasOrder) {
            orderSwitch.checked = hasOrder
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Label {
            objectName: "manageParticipantsTitle"
            text: qsTr("Manage participants")
            font.pixelSize: 16
            font.bold: true
        }

        Label {
            text: qsTr("Signers")
            font.bold: true
            color: "#555555"
        }

        InputFieldWithSuggestions {
            id: signerField
            Layout.fillWidth: true
            // Over the lists below while its drop-down is open.
            z: 2
            fieldObjectName: "signerEmailField"
            placeholderText: qsTr("Enter signer's e-mail")
            suggestions: panel.controller ? panel.controller.suggestionListModel : null
            onAccepted: function (value) { panel.inviteEmail(value, 0) }
            onActionClicked: panel.actionOf(0)
        }

        Switch {
            id: orderSwitch
            objectName: "signOrderSwitch"
            text: qsTr("Fixed signing order")
            visible: signersList.count > 0
            checked: panel.docModel ? panel.docModel.hasOrder : false
            onToggled: {
                if (!panel.controller)
                    return
                panel.controller.changeSignOrder(checked)
                if (panel.tracker)
                    panel.tracker.sendEvent("UI_event", "Signing order",
                                            checked ? "Signing order is checked" : "Signing order is unchecked")
            }
        }

        ParticipantList {
            id: signersList
            objectName: "signersList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 80
            role: 0
            dragLayer: panel
            ordered: panel.docModel ? panel.docModel.hasOrder : false
            model: panel.controller ? panel.controller.signersModel : null
            emptyText: qsTr("No signers. To add them, click here")
            onEmptyClicked: panel.openInvite(0)
            onRemoveClicked: function (row) { panel.controller.removeParticipant(row, 0) }
            onRowDropped: function (fromRole, row, targetRow) { panel.dropRow(fromRole, row, 0, targetRow) }
        }

        Label {
            text: qsTr("Observers")
            font.bold: true
            color: "#555555"
        }

        InputFieldWithSuggestions {
            id: observerField
            Layout.fillWidth: true
            z: 2
            fieldObjectName: "observerEmailField"
            placeholderText: qsTr("Enter observer's e-mail")
            suggestions: panel.controller ? panel.controller.suggestionListModel : null
            onAccepted: function (value) { panel.inviteEmail(value, 1) }
            onActionClicked: panel.actionOf(1)
        }

        ParticipantList {
            id: observersList
            objectName: "observersList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 80
            role: 1
            dragLayer: panel
            model: panel.controller ? panel.controller.observersModel : null
            emptyText: qsTr("No observers. To add them, click here")
            onEmptyClicked: panel.openInvite(1)
            onRemoveClicked: function (row) { panel.controller.removeParticipant(row, 1) }
            onRowDropped: function (fromRole, row, targetRow) { panel.dropRow(fromRole, row, 1, targetRow) }
        }
    }

    InviteParticipantsWindow {
        id: invite
        controller: panel.controller
    }
}
