import QtQuick 2.15
import QtTest 1.15
import "qrc:/EditDocumentWindow/DocumentTitleBar"
import "qrc:/EditDocumentWindow/PageStatusBar"
import CQTest 1.0

// The title bar's print buttons and warning and the status bar's print text over a real
// controller (fixture: a ten-page document, an accepting fake dialog, an export held until
// fixture.releaseExport()).
Item {
    id: root
    width: 900
    height: 400

    TLDocumentTitleBar {
        id: titleBar
        width: parent.width
        docController: fixture.controller
    }

    TLPageStatusBar {
        id: statusBar
        y: parent.height - height
        width: parent.width
        docController: fixture.controller
    }

    TestCase {
        name: "Print"
        when: windowShown

        // Depth first through items, their resources (popups) and controls' content.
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

        // Starts a held print and waits until the dialog's answer made it a running print.
        function startPrinting() {
            fixture.startHeldPrint()
            tryCompare(fixture.controller, "isDocumentPrinting", true, TestTime.wait)
        }

        function waitIdle() {
            tryCompare(fixture.controller, "isDocumentPrinting", false, TestTime.scaled(60000))
        }

        function initTestCase() {
            compare(fixture.error, "")
        }

        function cleanup() {
            var dialog = find(titleBar, "printBusyDialog")
            if (dialog)
                dialog.close()
            while (fixture.releaseExport()) {
            }
            waitIdle()
        }

        // While a print waits for its export, Print shows the warning and opens no second
        // dialog; Stop printing shows only then.
        function test_busyPrintButtonWarns() {
            var abortButton = item(titleBar, "printAbortButton")
            verify(!abortButton.visible)
            startPrinting()
            var opens = fixture.dialogOpens()
            compare(item(statusBar, "printStatusText").text, "Prepare printer...")
            verify(abortButton.visible)

            mouseClick(item(titleBar, "printButton"))
            var dialog = item(titleBar, "printBusyDialog")
            tryCompare(dialog, "visible", true, TestTime.wait)
            compare(item(dialog, "printBusyText").text, "Please wait. Current printer task is not finished")
            compare(fixture.dialogOpens(), opens, "a second print dialog while printing")
            verify(fixture.controller.isDocumentPrinting)

            dialog.close()
            verify(fixture.releaseExport())
            waitIdle()
            verify(!abortButton.visible)
            verify(!item(statusBar, "printStatusText").visible)
        }

        // The status text counts every page of the print, in order, after preparing.
        function test_statusCountsUp() {
            startPrinting()
            var statusText = item(statusBar, "printStatusText")
            verify(statusText.visible)
            var seen = [statusText.text]
            var record = function() {
                if (seen[seen.length - 1] !== statusText.text)
                    seen.push(statusText.text)
            }
            statusText.textChanged.connect(record)
            verify(fixture.releaseExport())
            waitIdle()
            statusText.textChanged.disconnect(record)

            var expected = ["Prepare printer..."]
            for (var n = 1; n <= fixture.pageCount; ++n)
                expected.push("Printing page " + n)
            compare(seen, expected)
        }
    }
}
