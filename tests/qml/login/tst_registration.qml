import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The registration page of a real login window: the order of its checks and
// what performRegistration receives.
TestCase {
    name: "Registration"
    when: windowShown

    property var win: null

    function child(name) {
        var found = findChild(win.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    function init() {
        messageBoxes.clear()
        signInController.reset()
        appController.reset()
        var component = Qt.createComponent("qrc:/Login/LoginAppWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        signInController.showRegistrationScreen()
        tryCompare(child("pageLoader").item, "objectName", "registrationPage", TestTime.wait)
    }

    function cleanup() {
        win.destroy()
        win = null
    }

    function fill(row) {
        child("regEmailField").text = row.email
        child("regPasswordField").text = row.password
        child("regConfirmField").text = row.confirm !== undefined ? row.confirm : row.password
        child("regFirstNameField").text = row.first !== undefined ? row.first : "Ann"
        child("regLastNameField").text = row.last !== undefined ? row.last : "Lee"
        child("regCompanyField").text = "Acme"
        child("termsCheckBox").checked = row.terms !== undefined ? row.terms : true
        child("marketingCheckBox").checked = true
    }

    function test_checks_data() {
        return [
            { tag: "empty last name", email: "ann@x.test", password: "password1", last: "",
              field: "regLastNameField", error: "Field can't be empty!" },
            { tag: "trailing space before the e-mail", email: "not an e-mail", password: "password1 ",
              field: "regPasswordField", error: "The password should not start and end with a space" },
            { tag: "invalid e-mail", email: "ann@x", password: "password1",
              field: "regEmailField", error: "Invalid email!" },
            { tag: "seven characters", email: "ann@x.test", password: "passwd1",
              field: "regPasswordField", error: "Use at least 8 characters." },
            { tag: "not printable ASCII", email: "ann@x.test", password: "пароль1234",
              field: "regPasswordField", error: "Incorrect Password!" },
            { tag: "confirmation differs", email: "ann@x.test", password: "password1", confirm: "password2",
              field: "regConfirmField", error: "Passwords do not match!" },
        ]
    }

    // Each faulty form marks exactly one field (the first check that fails)
    // and registers nothing; a trailing space is reported even though the
    // e-mail is invalid too.
    function test_checks(row) {
        fill(row)
        mouseClick(child("signUpButton"))

        var fields = ["regEmailField", "regPasswordField", "regConfirmField", "regFirstNameField",
                      "regLastNameField"]
        for (var i = 0; i < fields.length; ++i)
            compare(child(fields[i]).errorText, fields[i] === row.field ? row.error : "", fields[i])
        compare(signInController.callsOf("performRegistration").length, 0)
        compare(appController.connectionChecks, 0)
    }

    // In the window at its smallest size, every control of the page is in view, down to the Sign Up
    // button and the Cancel link, and a click at the button's middle reaches it.
    function test_wholePageInView() {
        compare(win.height, win.minimumHeight)
        var names = ["regEmailField", "regPasswordField", "regConfirmField", "regFirstNameField",
                     "regLastNameField", "regCompanyField", "termsCheckBox", "marketingCheckBox",
                     "signUpButton", "cancelLink"]
        for (var i = 0; i < names.length; ++i) {
            var item = child(names[i])
            var at = item.mapToItem(win.contentItem, 0, 0)
            verify(at.y >= 0 && at.y + item.height <= win.contentItem.height,
                   names[i] + " from " + at.y + " to " + (at.y + item.height) + " of " + win.contentItem.height)
            verify(at.x >= 0 && at.x + item.width <= win.contentItem.width, names[i])
        }
        fill({ email: "ann@x.test", password: "password1" })
        var button = child("signUpButton")
        var middle = button.mapToItem(win.contentItem, button.width / 2, button.height / 2)
        verify(win.contentItem.childAt(middle.x, middle.y) !== null)
        mouseClick(win.contentItem, middle.x, middle.y)
        compare(signInController.callsOf("performRegistration").length, 1)
    }

    // Terms not accepted: the error dialog names them and nothing is sent.
    function test_termsRequired() {
        fill({ email: "ann@x.test", password: "password1", terms: false })
        mouseClick(child("signUpButton"))
        var dialogs = child("errorDialogLoader")
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.text,
                "To proceed you must agree to Age Certification, Terms & Conditions, and Privacy Policy")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastText,
                "To proceed you must agree to Age Certification, Terms & Conditions, and Privacy Policy")
        compare(signInController.callsOf("performRegistration").length, 0)
    }

    // A complete form online is sent in the order the controller takes it;
    // offline it opens the dialog and leaves the busy indicator off.
    function test_send_data() {
        return [ { tag: "online", online: true }, { tag: "offline", online: false } ]
    }

    function test_send(row) {
        appController.online = row.online
        fill({ email: "иван@x.test", password: "pass word1" })
        mouseClick(child("signUpButton"))

        var calls = signInController.callsOf("performRegistration")
        compare(appController.connectionChecks, 1)
        compare(child("busyIndicator").running, row.online)
        if (row.online) {
            compare(calls.length, 1)
            compare(calls[0].args, ["иван@x.test", "pass word1", "Ann", "Lee", "Acme", true, true])
        } else {
            compare(calls.length, 0)
            var dialogs = child("errorDialogLoader")
            tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
            compare(dialogs.item.text, "You are not connected to the internet!")
            tryCompare(messageBoxes, "count", 1, TestTime.wait)
            compare(messageBoxes.lastText, "You are not connected to the internet!")
        }
    }
}
