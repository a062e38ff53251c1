import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The "Enter PDF password" window against a real document actions manager
// ("pdfActions", no listener) and a PDF locked with "secret": the manager's
// showPasswordDialog opens it, its answers mark a wrong entry or close it.
TestCase {
    id: testCase
    name: "PdfPasswordWindow"
    when: windowShown

    property var window: null

    function child(name) {
        var found = findChild(window.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    function enter(password) {
        child("pdfPasswordField").text = password
        mouseClick(child("pdfPasswordConfirm"))
    }

    function init() {
        var component = Qt.createComponent("qrc:/Main/PdfPasswordWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(testCase, { "manager": pdfActions })
        verify(window !== null)
        verify(!window.visible)
        pdfActions.showPasswordDialog(testFiles.lockedPdf)
        tryCompare(window, "visible", true, TestTime.wait)
        compare(window.path, testFiles.lockedPdf)
        verify(!child("pdfPasswordWrong").visible)
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
    }

    function test_entries_data() {
        return [
            { tag: "wrong", entries: ["nope"], open: true },
            { tag: "empty", entries: [""], open: true },
            { tag: "right", entries: ["secret"], open: false },
            { tag: "wrong then right", entries: ["Secret", "secret"], open: false },
        ]
    }

    // Each row confirms its entries in turn: a wrong one shows "Wrong
    // password" and keeps the window open, the right one closes it.
    function test_entries(row) {
        for (var i = 0; i < row.entries.length; ++i)
            enter(row.entries[i])
        if (row.open) {
            tryCompare(child("pdfPasswordWrong"), "visible", true, TestTime.wait)
            verify(window.visible)
        } else {
            tryCompare(window, "visible", false, TestTime.wait)
        }
    }

    // A wrong entry, the window closed, then asked again for the file: the
    // field is empty and the wrong-password line hidden.
    function test_askedAgainStartsClean() {
        enter("nope")
        tryCompare(child("pdfPasswordWrong"), "visible", true, TestTime.wait)
        window.close()
        tryCompare(window, "visible", false, TestTime.wait)
        pdfActions.showPasswordDialog(testFiles.lockedPdf)
        tryCompare(window, "visible", true, TestTime.wait)
        compare(child("pdfPasswordField").text, "")
        verify(!child("pdfPasswordWrong").visible)
    }

    SignalSpy {
        id: asked
        target: pdfActions
        signalName: "showPasswordDialog"
    }

    SignalSpy {
        id: refused
        target: pdfActions
        signalName: "fileRefused"
    }

    // Two protected files chosen at once: the manager asks for the first;
    // the window closed without a password gives it up (told once) and the
    // window asks for the second; closed again, nothing is left to ask.
    function test_closedWindowAsksForTheNext() {
        asked.clear()
        refused.clear()
        testFiles.chooseLocked(pdfActions, 2)
        tryCompare(asked, "count", 1, TestTime.wait)
        verify(window.visible)
        window.close()
        tryCompare(refused, "count", 1, TestTime.wait)
        tryCompare(asked, "count", 2, TestTime.wait)
        tryCompare(window, "visible", true, TestTime.wait)
        window.close()
        tryCompare(refused, "count", 2, TestTime.wait)
        tryCompare(pdfActions, "working", false, TestTime.wait)
        verify(!window.visible)
        compare(asked.count, 2)
    }
}
