import QtQuick 2.15
import QtTest 1.15
import "qrc:/ParticipantsEditView"
import CQTest 1.0

// The participants panel over the fixture's participants controller (a draft with signers B and
// C and observer D; offline, so only stored e-mails are added): an e-mail typed and entered, the
// invite window's choice applied, the signing order switch, removing every signer, an e-mail typed
// and added with the field's "+". The cases run in their numbered order and build on each other.
Item {
    id: root
    width: 420
    height: 700

    ManageParticipantsPanel {
        id: panel
        anchors.fill: parent
        controller: fixture.participants
        tracker: recorder
    }

    // The usage events the panel sends, as [category, action, label].
    QtObject {
        id: recorder
        property var events: []
        function sendEvent(category, action, label) {
            events = events.concat([[category, action, label]])
        }
    }

    TestCase {
        name: "ParticipantsPanel"
        when: windowShown

        readonly property var controller: fixture.participants

        function find(node, name) {
            if (!node)
                return null
            if (node.objectName === name)
                return node
            var lists = [node.children, node.resources, node.contentChildren]
            for (var l = 0; l < lists.length; ++l) {
                if (!lists[l])
                    continue
                for (var i = 0; i < lists[l].length; ++i) {
                    var found = find(lists[l][i], name)
                    if (found)
                        return found
                }
            }
            return null
        }

        function item(node, name) {
            var found = find(node, name)
            verify(found !== null, "no " + name)
            return found
        }

        // Waits until `list` has laid out its model's last change, as a user sees it drawn. A list
        // places its rows at its next layout, and only then tells its count to what binds it (the
        // signing order switch, the empty text); until then a removed row's delegate stays where
        // it was, its index already -1, and a click on its button reaches no row.
        function drawn(list) {
            verify(waitForItemPolished(list.view, TestTime.wait), list.objectName + " not laid out")
        }

        // The participant row `node` lies in, or null.
        function rowOf(node) {
            for (var up = node; up; up = up.parent) {
                if (up.objectName === "participantRow")
                    return up
            }
            return null
        }

        function settled(condition) {
            tryVerify(function () {
                verify(fixture.settle())
                return condition()
            }, TestTime.wait)
        }

        function emails(list) {
            var out = []
            for (var i = 0; i < list.rowCount(); ++i)
                out.push(list.getEmail(i))
            return out
        }

        function initTestCase() {
            compare(fixture.error, "")
            controller.displayInitialState()
            verify(fixture.settle())
        }

        function test_1_typedEmailAddsSigner() {
            var signers = item(panel, "signersList")
            var field = item(panel, "signerEmailField")
            compare(signers.count, 2)
            var email = fixture.storedEmail("O'Brien")
            field.forceActiveFocus()
            for (var i = 0; i < email.length; ++i)
                keyClick(email.charAt(i))
            compare(field.text, email)
            keyClick(Qt.Key_Return)
            settled(function () { return signers.count === 3 })
            compare(controller.signersModel.getEmail(2), email)
            compare(field.text, "")
        }

        function test_2_inviteWindowAddsObserversInChoiceOrder() {
            var invite = panel.inviteWindow
            mouseClick(item(panel, "observerEmailFieldAction"))
            tryCompare(invite, "opened", true, TestTime.wait)
            compare(item(invite.contentItem, "inviteTitle").text, "Add observer")
            var apply = item(invite.contentItem, "inviteApplyButton")
            var list = item(invite.contentItem, "inviteList")
            settled(function () { return list.count > 0 })
            verify(!apply.enabled)

            var chosen = [fixture.storedEmail("a_b"), fixture.storedEmail("100% sure")]
            for (var c = 0; c < chosen.length; ++c) {
                var row = -1
                for (var i = 0; i < list.count; ++i) {
                    if (list.model.objectAt(i).email === chosen[c])
                        row = i
                }
                verify(row >= 0, "no suggestion for " + chosen[c])
                list.positionViewAtIndex(row, 0)
                mouseClick(list.itemAtIndex(row))
                verify(apply.enabled)
            }
            compare(item(invite.contentItem, "inviteChosen").text, "Chosen: 2")

            mouseClick(apply)
            tryCompare(invite, "opened", false, TestTime.wait)
            settled(function () { return controller.observersModel.rowCount() === 3 })
            compare(emails(controller.observersModel), [fixture.storedEmail("D")].concat(chosen))
        }

        function test_3_signingOrderSwitch() {
            var orderSwitch = item(panel, "signOrderSwitch")
            verify(orderSwitch.visible)
            var docModel = controller.docModel
            var before = docModel.hasOrder
            compare(orderSwitch.checked, before)
            recorder.events = []
            mouseClick(orderSwitch)
            compare(docModel.hasOrder, !before)
            compare(orderSwitch.checked, !before)
            mouseClick(orderSwitch)
            compare(docModel.hasOrder, before)
            // One usage event per switch, saying which way it went.
            var label = function (on) { return on ? "Signing order is checked" : "Signing order is unchecked" }
            compare(recorder.events, [["UI_event", "Signing order", label(!before)],
                                      ["UI_event", "Signing order", label(before)]])
        }

        function test_4_removingEverySignerHidesTheSwitch() {
            var signers = item(panel, "signersList")
            var orderSwitch = item(panel, "signOrderSwitch")
            while (signers.count > 0) {
                var count = signers.count
                drawn(signers)
                var button = item(signers, "removeParticipantButton")
                var row = rowOf(button).row
                verify(row >= 0 && row < count, "the button found is on row " + row)
                var left = emails(controller.signersModel)
                left.splice(row, 1)
                mouseClick(button)
                // The row clicked is the one that goes.
                settled(function () { return signers.count === count - 1 })
                compare(emails(controller.signersModel), left)
            }
            drawn(signers)
            verify(!orderSwitch.visible)
            verify(item(panel, "signersListEmpty").visible)
        }

        // The field's "+" with an e-mail typed invites it as Enter does, and opens no invite
        // window; an empty field's "+" opens the window (test_2).
        function test_5_plusInvitesTypedEmail() {
            var signers = item(panel, "signersList")
            var field = item(panel, "signerEmailField")
            var email = fixture.storedEmail("B")
            field.forceActiveFocus()
            field.text = "  " + email + " "
            mouseClick(item(panel, "signerEmailFieldAction"))
            settled(function () { return signers.count === 1 })
            compare(controller.signersModel.getEmail(0), email)
            compare(field.text, "")
            verify(!panel.inviteWindow.opened)
        }
    }
}
