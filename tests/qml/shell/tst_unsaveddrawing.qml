import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// A drawing on "My signature" that was not saved, in the real main window: quitting asks about it
// as leaving the screen does, and a program ended without a question (killed, its display lost)
// shows the drawing again at the next start, kept as a draft while it was drawn.
TestCase {
    name: "UnsavedDrawing"
    when: windowShown

    property var win: null

    function child(name) {
        var found = findChild(win.contentItem, name)
        if (found === null)
            found = findChild(win.overlay, name)
        verify(found !== null, "no " + name)
        return found
    }

    function screen() {
        return findChild(child("screenLoader"), "signaturesScreen")
    }

    function view(name) {
        return findChild(screen(), name).paintView
    }

    // The main window as the program starts it, on the signature screen chosen from the menu.
    function start() {
        withLeftMenuScreenController.reset()
        appController.reset()
        messageBoxes.clear()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        tryVerify(function() { return findChild(win.contentItem, "menuEntry3") !== null }, TestTime.wait)
        waitForRendering(win.contentItem)
        mouseClick(child("menuEntry3"))
        tryVerify(function() { return screen() !== null }, TestTime.wait)
        waitForRendering(win.contentItem)
    }

    // The program ends without asking anything: a kill or a lost display.
    function end() {
        if (!win)
            return
        var gone = false
        var watcher = Qt.createQmlObject("import QtQml 2.15; QtObject { property var done: null; "
                                         + "Component.onDestruction: if (done) done() }", win)
        watcher.done = function() { gone = true }
        win.destroy()
        tryVerify(function() { return gone }, TestTime.wait)
        win = null
    }

    // A stroke across the middle of `paintView`, by mouse; `release` false leaves it being drawn.
    function stroke(paintView, release) {
        var y = paintView.height / 2
        mousePress(paintView, paintView.width * 0.2, y)
        for (var i = 1; i <= 8; ++i)
            mouseMove(paintView, paintView.width * (0.2 + 0.07 * i), y + (i % 2 ? 25 : -25))
        if (release)
            mouseRelease(paintView, paintView.width * 0.8, y)
    }

    function cleanup() {
        end()
        // Nothing kept for the next case.
        start()
        view("signatureView").discardDraft()
        view("initialsView").discardDraft()
        end()
    }

    // The message box's buttons (QMessageBox::StandardButton).
    readonly property int buttonNo: 0x00010000
    readonly property int buttonCancel: 0x00400000

    function test_quitAsks_data() {
        return [
            { tag: "Cancel", button: buttonCancel, quits: false, shownAgain: true },
            { tag: "box closed", button: 0, quits: false, shownAgain: true },
            { tag: "No", button: buttonNo, quits: true, shownAgain: false }
        ]
    }

    // Closing the main window with an unsaved drawing asks first: Cancel or no answer keeps the
    // program and the drawing; No quits and drops it, so the next start shows none.
    function test_quitAsks(row) {
        start()
        stroke(view("signatureView"), true)
        verify(view("signatureView").isModify)
        verify(child("signaturesSaveButton").enabled)
        if (row.button)
            messageBoxes.answerNext(row.button)
        win.close()
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Save changes?")
        compare(appController.calls.indexOf("closeApplication") >= 0, row.quits)
        if (!row.quits)
            verify(view("signatureView").isModify)
        end()
        start()
        compare(view("signatureView").isModify, row.shownAgain)
        if (row.shownAgain)
            verify(!view("signatureView").isEmpty)
        compare(child("draftRestoredNotice").visible, row.shownAgain)
        verify(!view("initialsView").isModify)
    }

    // Without an unsaved drawing, closing quits at once.
    function test_quitWithoutDrawing() {
        start()
        win.close()
        compare(appController.calls, ["closeApplication"])
        compare(messageBoxes.count, 0)
    }

    function test_drawingOutlivesTheProgram_data() {
        return [
            { tag: "stroke drawn", release: true },
            { tag: "stroke being drawn", release: false }
        ]
    }

    // The program ends with a drawing that was never saved (finished or still under the mouse):
    // the next start shows it, unsaved, with Save enabled; Discard drops it for good.
    function test_drawingOutlivesTheProgram(row) {
        start()
        stroke(view("initialsView"), row.release)
        verify(view("initialsView").isModify)
        end()

        start()
        var initials = view("initialsView")
        verify(initials.isModify)
        verify(!initials.isEmpty)
        verify(!view("signatureView").isModify)
        verify(child("signaturesSaveButton").enabled)
        verify(child("draftRestoredNotice").visible)
        mouseClick(child("discardDraftButton"))
        verify(!initials.isModify)
        verify(!child("signaturesSaveButton").enabled)
        verify(!child("draftRestoredNotice").visible)
        end()

        start()
        verify(!view("initialsView").isModify)
        verify(!child("draftRestoredNotice").visible)
    }
}
