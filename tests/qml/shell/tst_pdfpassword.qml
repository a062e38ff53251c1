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

    // Refusals told for want of a password (DocumentActionsManager.NoPassword).
    function givenUp() {
        var count = 0
        for (var i = 0; i < refused.count; ++i) {
            if (refused.signalArguments[i][1] === 2)
                ++count
        }
        return count
    }

    // The window names the file it asks for, by its file name.
    function test_namesTheFile() {
        var name = testFiles.lockedPdf.substring(testFiles.lockedPdf.lastIndexOf("/") + 1)
        verify(child("pdfPasswordFile").text.indexOf("\u201C" + name + "\u201D") >= 0,
               child("pdfPasswordFile").text)
    }

    function test_givenUp_data() {
        return [
            { tag: "Cancel" },
            { tag: "Escape" },
            { tag: "window closed" },
        ]
    }

    // Each of the user's ways out gives the file in line up, told once.
    function test_givenUp(row) {
        window.hide()
        refused.clear()
        asked.clear()
        testFiles.chooseLocked(pdfActions, 1)
        tryCompare(asked, "count", 1, TestTime.wait)
        tryCompare(window, "visible", true, TestTime.wait)
        if (row.tag === "Cancel") {
            mouseClick(child("pdfPasswordCancel"))
        } else if (row.tag === "Escape") {
            window.requestActivate()
            tryCompare(window, "active", true, TestTime.wait)
            child("pdfPasswordField").forceActiveFocus()
            keyClick(Qt.Key_Escape)
        } else {
            window.close()
        }
        tryCompare(refused, "count", 1, TestTime.wait)
        compare(givenUp(), 1)
        verify(!window.visible)
        tryCompare(pdfActions, "working", false, TestTime.wait)
    }

    SignalSpy {
        id: answeredWrong
        target: pdfActions
        signalName: "passwordWrong"
    }

    // Hidden by someone else (the application's lock), the window gives
    // nothing up: a check asked for after the hiding is answered after
    // anything the hiding set going, and by then nothing was refused; shown
    // again it still asks for the same file, and the right password ends it
    // without a refusal.
    function test_hiddenIsNotGivenUp() {
        window.hide()
        refused.clear()
        asked.clear()
        testFiles.chooseLocked(pdfActions, 1)
        tryCompare(asked, "count", 1, TestTime.wait)
        tryCompare(window, "visible", true, TestTime.wait)
        window.hide()
        answeredWrong.clear()
        pdfActions.checkPassword(testFiles.lockedPdf, "nope")
        tryCompare(answeredWrong, "count", 1, TestTime.wait)
        compare(givenUp(), 0)
        verify(!window.visible)
        window.show()
        compare(window.path, testFiles.lockedPdf)
        enter("secret")
        tryCompare(window, "visible", false, TestTime.wait)
        tryCompare(pdfActions, "working", false, TestTime.wait)
        compare(givenUp(), 0)
    }
}
