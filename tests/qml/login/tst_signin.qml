import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The sign-in page of a real login window against the recording stand-ins:
// what it checks before it calls startLogin, and what it sends.
TestCase {
    id: testCase
    name: "SignIn"
    when: windowShown

    property var win: null

    function openWindow() {
        var component = Qt.createComponent("qrc:/Login/LoginAppWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        return win
    }

    function child(name) {
        var found = findChild(win.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    function type(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function init() {
        messageBoxes.clear()
        signInController.reset()
        appController.reset()
        openWindow()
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

    function test_checks_data() {
        return [
            { tag: "both empty", email: "", password: "", emailError: "Field can't be empty!",
              passwordError: "Field can't be empty!", sent: false },
            { tag: "no domain letters", email: "ann@x", password: "secret1", emailError: "Invalid email!",
              passwordError: "", sent: false },
            { tag: "five characters", email: "ann@x.test", password: "12345", emailError: "",
              passwordError: "Password is too short!", sent: false },
            { tag: "six characters", email: "ann@x.test", password: "123456", emailError: "",
              passwordError: "", sent: true },
            { tag: "cyrillic local part", email: "иван@x.test", password: "secret1", emailError: "",
              passwordError: "", sent: true },
        ]
    }

    // Each row fills both fields and presses "Sign In": a faulty row marks its
    // field and calls nothing; a good one shows the busy indicator and sends
    // exactly the text typed.
    // The message a field shows under it, "" for none.
    function shownMessage(field) {
        var message = findChild(field, "errorMessage")
        return message !== null && message.visible ? message.text : ""
    }

    function test_checks(row) {
        child("emailField").text = row.email
        child("passwordField").text = row.password
        var passwordTop = child("passwordField").mapToItem(win.contentItem, 0, 0).y
        mouseClick(child("signInButton"))

        compare(child("emailField").errorText, row.emailError)
        compare(child("passwordField").errorText, row.passwordError)
        compare(shownMessage(child("emailField")), row.emailError)
        compare(shownMessage(child("passwordField")), row.passwordError)
        // A message takes the line kept for it: nothing on the page moves.
        compare(child("passwordField").mapToItem(win.contentItem, 0, 0).y, passwordTop)
        var calls = signInController.callsOf("startLogin")
        compare(calls.length, row.sent ? 1 : 0)
        compare(child("busyIndicator").running, row.sent)
        if (row.sent)
            compare(calls[0].args, [row.email, row.password])
    }

    // Typed with the keyboard into the page as it opens: Enter in the e-mail
    // field moves on, Enter in the password field signs in; editing a marked
    // field clears its message.
    function test_typedSignIn() {
        win.requestActivate()
        tryCompare(win, "active", true, TestTime.wait)
        tryCompare(child("emailField").input, "activeFocus", true, TestTime.wait)
        type("ann@x.test")
        keyClick(Qt.Key_Return)
        var password = child("passwordField")
        tryCompare(password.input, "activeFocus", true, TestTime.wait)
        keyClick(Qt.Key_Return)
        compare(password.errorText, "Field can't be empty!")
        compare(signInController.callsOf("startLogin").length, 0)

        type("secret1")
        compare(password.errorText, "")
        compare(shownMessage(password), "")
        keyClick(Qt.Key_Return)

        var calls = signInController.callsOf("startLogin")
        compare(calls.length, 1)
        compare(calls[0].args, ["ann@x.test", "secret1"])
    }

    // Offline, a valid form opens the error dialog instead of signing in, and
    // the page is left usable.
    function test_offline() {
        appController.online = false
        child("emailField").text = "ann@x.test"
        child("passwordField").text = "secret1"
        mouseClick(child("signInButton"))

        var dialogs = child("errorDialogLoader")
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.text, "You are not connected to the internet!")
        compare(dialogs.item.title, "Error!")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Error!")
        compare(messageBoxes.lastText, "You are not connected to the internet!")
        compare(appController.connectionChecks, 1)
        compare(signInController.callsOf("startLogin").length, 0)
        compare(child("busyIndicator").running, false)
    }

    // Ticking and unticking "Remember password" passes each state on.
    function test_rememberBox() {
        var box = child("rememberCheckBox")
        compare(box.checked, false)
        mouseClick(box)
        mouseClick(box)
        var calls = signInController.callsOf("setRememberMe")
        compare(calls.length, 2)
        compare(calls[0].args, [true])
        compare(calls[1].args, [false])
    }

    // A remembered password shows as a ticked box, passed on only when the
    // user changes it.
    function test_rememberBoxShowsStoredState() {
        cleanup()
        signInController.rememberMe = true
        var before = signInController.callsOf("setRememberMe").length
        openWindow()
        var box = child("rememberCheckBox")
        compare(box.checked, true)
        compare(signInController.callsOf("setRememberMe").length, before)
        mouseClick(box)
        var calls = signInController.callsOf("setRememberMe")
        compare(calls.length, before + 1)
        compare(calls[calls.length - 1].args, [false])
    }

    // A user who signed in before finds the e-mail filled in; otherwise it is
    // empty.
    function test_previousEmail() {
        compare(child("emailField").text, "")
        cleanup()
        signInController.previouslyLoggedIn = true
        signInController.storedEmail = "ann@x.test"
        openWindow()
        compare(child("emailField").text, "ann@x.test")
    }
}
