import QtQuick 2.15
import QtTest 1.15
import "qrc:/DocumentInfoPanel"
import CQTest 1.0

// The information panel over the fixture's panel controller (a document sent through the
// kernel: signer B whose turn it is, signer C who has sent, observer D): its lists, and a
// reminder asked for through the button, the question and Yes.
Item {
    id: root
    width: 420
    height: 600

    DocumentInfoPanel {
        id: panel
        anchors.fill: parent
        controller: fixture.info
    }

    TestCase {
        name: "DocumentInfoPanel"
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

        function initTestCase() {
            compare(fixture.error, "")
            fixture.info.displayInitialState()
            verify(fixture.settle())
        }

        // Two signers and one observer; the author only in the author's line.
        function test_lists() {
            tryCompare(item(panel, "infoSignersList"), "count", 2, TestTime.wait)
            compare(item(panel, "infoObserversList").count, 1)
            verify(item(panel, "authorName").text !== "")
        }

        // The status names whom the document waits for: signer B (Second Signer), whose turn it
        // is, not C, who has sent.
        function test_statusNamesWhomItWaitsFor() {
            tryCompare(item(panel, "infoSignersList"), "count", 2, TestTime.wait)
            tryCompare(item(panel, "infoStatus"), "text", "Status: Waiting for Second Signer", TestTime.wait)
        }

        // Only the signer whose turn it is can be reminded; Remind, then Yes, ends in the
        // information box.
        function test_remind() {
            messageBoxes.clear()
            var signers = item(panel, "infoSignersList")
            var button = null
            for (var i = 0; i < signers.count; ++i) {
                var row = signers.itemAtIndex(i)
                var remind = item(row, "remindButton")
                // Status 1: not read yet, the signer's turn; 4: sent.
                compare(remind.enabled, row.rowStatus === 1)
                if (row.rowStatus === 1)
                    button = remind
            }
            verify(button !== null, "no signer to remind")
            mouseClick(button)
            var dialog = item(panel, "reminderDialog")
            tryCompare(dialog, "opened", true, TestTime.wait)
            dialog.accept()
            verify(fixture.settle())
            tryCompare(messageBoxes, "count", 1, TestTime.wait)
            compare(messageBoxes.lastTitle, "Info")
            compare(messageBoxes.lastText, "Participant has been notified!")
        }
    }
}
