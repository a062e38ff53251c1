import QtQuick 2.15
import QtQuick.Dialogs 1.3
import QtTest 1.15
import CQTest 1.0

// The real lock window against the recording stand-ins: what it checks
// before it sends the password, how it shows the outcome, and the ways out
// (quit and change of account) with and without critical tasks.
TestCase {
    id: testCase
    name: "LockScreen"
    when: windowShown

    property var win: null

    function child(name) {
        var found = findChild(win.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    function init() {
        lockScreenController.reset()
        appController.reset()
        lockScreenController.email = "ann@x.test"
        var component = Qt.createComponent("qrc:/Security/LockScreen.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
    }

    function cleanup() {
        if (win)
            win.destroy()
        win = null
    }

    // The window bears the product's name.
    function test_title() {
        compare(win.title, "Tolvenard Quill")
    }

    // The window opens with the password input focused, shows the
    // controller's e-mail and follows its changes.
    function test_email() {
        win.requestActivate()
        tryCompare(child("lockPasswordField").input, "activeFocus", true, TestTime.wait)
        compare(child("lockEmailLabel").text, "ann@x.test")
        lockScreenController.email = "bob@x.test"
        compare(child("lockEmailLabel").text, "bob@x.test")
    }

    // An empty input is marked and sends nothing; a typed one is sent as is,
    // by the button and by Enter in the input; a refusal shows its message
    // under the input; a success closes the lock window without quitting.
    function test_unlock() {
        var field = child("lockPasswordField")
        mouseClick(child("unlockButton"))
        compare(field.errorText, "Field can't be empty!")
        compare(lockScreenController.calls, [])

        field.text = "x"
        mouseClick(child("unlockButton"))
        compare(lockScreenController.calls, ["unlock x"])

        lockScreenController.unlockFail("Wrong password!")
        compare(field.errorText, "Wrong password!")

        win.requestActivate()
        tryCompare(win, "active", true, TestTime.wait)
        field.input.forceActiveFocus()
        tryCompare(field.input, "activeFocus", true, TestTime.wait)
        keyClick(Qt.Key_A)
        compare(field.errorText, "")
        keyClick(Qt.Key_Return)
        compare(lockScreenController.calls, ["unlock x", "unlock xa"])
        compare(appController.calls, [])

        lockScreenController.unlockSuccess()
        compare(appController.calls, ["closeLockScreen false"])
    }

    function test_exits_data() {
        return [
            { tag: "quit, nothing running", button: "lockCloseButton", critical: false, asks: false,
              app: ["closeLockScreen true"], lock: [] },
            { tag: "quit, critical tasks", button: "lockCloseButton", critical: true, asks: true,
              text: "Critical tasks were not finished! Are you sure you want to exit application?",
              app: ["closeLockScreen true"], lock: [] },
            { tag: "window manager's close, nothing running", button: "", critical: false, asks: false,
              app: ["closeLockScreen true"], lock: [] },
            { tag: "window manager's close, critical tasks", button: "", critical: true, asks: true,
              text: "Critical tasks were not finished! Are you sure you want to exit application?",
              app: ["closeLockScreen true"], lock: [] },
            { tag: "change account, nothing running", button: "changeAccountLink", critical: false,
              asks: true, text: "Are you sure you want to logout?", app: [], lock: ["changeAccount"] },
            { tag: "change account, critical tasks", button: "changeAccountLink", critical: true,
              asks: true, text: "Critical tasks were not finished! Are you sure you want to logout?",
              app: [], lock: ["changeAccount"] },
        ]
    }

    // Each way out asks the application about critical tasks first. A
    // question, when one is asked, does nothing on "No" and goes on with
    // the same call on "Yes". The window manager's close (no button) is the
    // title bar's close, and leaves the window to the application.
    function leave(row) {
        if (row.button === "")
            win.close()
        else
            mouseClick(child(row.button))
    }

    function test_exits(row) {
        appController.criticalTasks = row.critical
        leave(row)
        verify(win.visible)
        var question = findChild(win, "lockQuestionDialog")
        verify(question !== null)
        compare(question.visible, row.asks)
        if (row.asks) {
            compare(question.title, "Warning!")
            compare(question.text, row.text)
            compare(appController.calls, [])
            compare(lockScreenController.calls, [])
            question.click(StandardButton.No)
            compare(appController.calls, [])
            compare(lockScreenController.calls, [])
            leave(row)
            tryCompare(question, "visible", true, TestTime.wait)
            question.click(StandardButton.Yes)
        }
        compare(appController.calls, row.app)
        compare(lockScreenController.calls, row.lock)
    }
}
