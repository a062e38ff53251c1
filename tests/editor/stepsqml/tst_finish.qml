import QtQuick 2.15
import QtTest 1.15
import "qrc:/FinishEditView"
import CQTest 1.0

// The summary view over the fixture's summary controller (a draft with signers B and C and
// observer D): the name and message fields write through, the rows show their place in the
// signing order only while there is one. Beside it, the view over a draft another account
// shared with this one: its name and message are not this user's to change.
Item {
    id: root
    width: 840
    height: 600

    TLFinishEditView {
        id: view
        width: 420
        height: parent.height
        controller: fixture.summary
    }

    TLFinishEditView {
        id: sharedView
        x: 420
        width: 420
        height: parent.height
        controller: fixture.sharedSummary
    }

    TestCase {
        name: "FinishView"
        when: windowShown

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

        // Keys go to the window's focus item: until the field has it, the
        // first keys typed would be lost.
        function typeInto(field, text) {
            field.forceActiveFocus()
            tryCompare(field, "activeFocus", true, TestTime.wait)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function titles() {
            var list = item(view, "participantsSummaryList")
            var out = []
            for (var i = 0; i < list.count; ++i)
                out.push(list.itemAtIndex(i).rowTitle)
            return out
        }

        function initTestCase() {
            compare(fixture.error, "")
            fixture.summary.displayInitialState()
            verify(fixture.settle())
            tryCompare(item(view, "participantsSummaryList"), "count", 3, TestTime.wait)
        }

        // The name field shows the document's name; a new name typed and confirmed reaches the
        // model (and the kernel document behind it).
        function test_rename() {
            var field = item(view, "documentNameField")
            compare(field.text, fixture.summary.docModel.name)
            typeInto(field, "Q42")
            keyClick(Qt.Key_Return)
            compare(fixture.summary.docModel.name, "Q42")
        }

        // A change the phone makes to the message while a new name is being typed shows in the
        // message field and takes nothing of what is being typed; the name typed is the one kept.
        function test_renameWhileThePhoneWritesTheMessage() {
            var name = item(view, "documentNameField")
            var message = item(view, "documentMessageField")
            tryVerify(function() { return fixture.messageSettled() }, TestTime.wait)
            typeInto(name, "Q4")
            verify(fixture.phoneWritesMessage("Sent from the phone"))
            tryCompare(message, "text", "Sent from the phone", TestTime.wait)
            compare(name.text, "Q4")
            keyClick("4")
            keyClick(Qt.Key_Return)
            compare(fixture.summary.docModel.name, "Q44")
            compare(fixture.summary.docModel.message, "Sent from the phone")
        }

        // The message the phone wrote over this one's can be written back: what counts is what
        // the document holds, not what was last written here.
        function test_messageBackOverThePhones() {
            var message = item(view, "documentMessageField")
            typeInto(message, "Mine")
            mouseClick(view, view.width - 5, view.height - 5)
            compare(fixture.summary.docModel.message, "Mine")
            tryVerify(function() { return fixture.messageSettled() }, TestTime.wait)
            verify(fixture.phoneWritesMessage("Theirs"))
            tryCompare(message, "text", "Theirs", TestTime.wait)
            typeInto(message, "Mine")
            mouseClick(view, view.width - 5, view.height - 5)
            compare(fixture.summary.docModel.message, "Mine")
        }

        // A text typed and left by a press beside the fields (in the margin, or on the
        // participants list below its rows) is written to the model.
        function test_leaveField_data() {
            return [
                {tag: "message, margin", field: "documentMessageField", role: "message",
                    text: "Please sign", onList: false},
                {tag: "message, list", field: "documentMessageField", role: "message",
                    text: "Please sign soon", onList: true},
                {tag: "name, list", field: "documentNameField", role: "name", text: "Q41", onList: true}
            ]
        }

        function test_leaveField(data) {
            typeInto(item(view, data.field), data.text)
            if (data.onList) {
                var list = item(view, "participantsSummaryList")
                verify(list.contentHeight < list.height - 20)
                mouseClick(list, list.width / 2, list.height - 10)
            } else {
                mouseClick(view, view.width - 5, view.height - 5)
            }
            compare(fixture.summary.docModel[data.role], data.text)
            compare(item(view, data.field).activeFocus, false)
        }

        // Typing into the fields of a draft someone else wrote changes neither the fields nor the
        // document: nothing looks renamed that was not.
        function test_sharedDraftReadOnly() {
            var docModel = fixture.sharedSummary.docModel
            var name = item(sharedView, "documentNameField")
            var message = item(sharedView, "documentMessageField")
            var before = docModel.name
            verify(before !== "")
            compare(name.text, before)
            typeInto(name, "Q43")
            keyClick(Qt.Key_Return)
            typeInto(message, "Mine now")
            mouseClick(sharedView, sharedView.width - 5, sharedView.height - 5)
            compare(name.text, before)
            compare(message.text, docModel.message)
            compare(docModel.name, before)
        }

        // With a signing order the rows are numbered; without one they are not.
        function test_orderPrefixes() {
            fixture.summary.setHasSignOrder(true)
            compare(fixture.summary.docModel.hasOrder, true)
            var ordered = titles()
            compare(ordered[0], "1. Second Signer")
            compare(ordered[1], "2. Carol Cole")
            compare(ordered[2], "3. " + fixture.storedEmail("D"))
            fixture.summary.setHasSignOrder(false)
            compare(titles()[0], "Second Signer")
        }
    }
}
