import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The login window's reactions to the controllers' signals: page switches,
// closing, and the dialogs for errors and notices.
TestCase {
    name: "Pages"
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
    }

    function cleanup() {
        win.destroy()
        win = null
    }

    function test_switch_data() {
        return [
            { tag: "showRegistrationScreen", emit: "showRegistrationScreen", page: "registrationPage",
              busy: true },
            { tag: "showUpdateInfoScreen", emit: "showUpdateInfoScreen", page: "updateInfoPage", busy: false },
            { tag: "updateInfoRequired", emit: "updateInfoRequired", page: "updateInfoPage", busy: false },
            { tag: "registrationSuccess", emit: "registrationSuccess", page: "confirmEmailPage", busy: false },
            { tag: "showLoginScreen", emit: "showLoginScreen", page: "signInPage", busy: true,
              from: "showRegistrationScreen" },
        ]
    }

    // With the busy indicator on, each signal shows its page; the missing-name
    // and confirmation pages also end the busy state of the request behind
    // them.
    function test_switch(row) {
        var loader = child("pageLoader")
        compare(loader.item.objectName, "signInPage")
        if (row.from)
            signInController[row.from]()
        child("busyIndicator").running = true
        signInController[row.emit]()
        tryCompare(loader, "status", Loader.Ready, TestTime.wait)
        compare(loader.item.objectName, row.page)
        compare(child("busyIndicator").running, row.busy)
        verify(win.visible)
    }

    function test_close_data() {
        return [
            { tag: "loginSuccess", target: "signIn", emit: "loginSuccess" },
            { tag: "updateInfoSuccess", target: "signIn", emit: "updateInfoSuccess" },
            { tag: "loggedOut", target: "app", emit: "loggedOut" },
        ]
    }

    // The window closes itself on success and after a logout.
    function test_close(row) {
        var target = row.target === "signIn" ? signInController : appController
        target[row.emit]()
        tryCompare(win, "visible", false, TestTime.wait)
    }

    function test_error_data() {
        return [
            { tag: "loginError", emit: "loginError" },
            { tag: "registrationError", emit: "registrationError" },
            { tag: "updateInfoError", emit: "updateInfoError" },
            { tag: "remindFail", emit: "remindFail" },
        ]
    }

    // An error signal stops the busy indicator and shows its message in the
    // error dialog, made only now; a second error reuses the same dialog.
    function test_error(row) {
        var dialogs = child("errorDialogLoader")
        compare(dialogs.item, null)
        child("busyIndicator").running = true
        signInController[row.emit]("Wrong e-mail or password")
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.title, "Error!")
        compare(dialogs.item.text, "Wrong e-mail or password")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Error!")
        compare(messageBoxes.lastText, "Wrong e-mail or password")
        compare(child("busyIndicator").running, false)

        var first = dialogs.item
        signInController[row.emit]("Second")
        compare(dialogs.item, first)
        compare(dialogs.item.text, "Second")
        tryCompare(messageBoxes, "count", 2, TestTime.wait)
        compare(messageBoxes.lastText, "Second")
    }

    // A password reminder sent: the information dialog names the e-mail of
    // the sign-in page.
    function test_remindSuccess() {
        child("emailField").text = "ann@x.test"
        signInController.remindSuccess()
        var dialogs = child("infoDialogLoader")
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.title, "Information")
        compare(dialogs.item.text, "Password recovery letter was sent to email ann@x.test")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Information")
        compare(messageBoxes.lastText, "Password recovery letter was sent to email ann@x.test")
        compare(child("errorDialogLoader").item, null)
    }

    // Buttons and keys of the other pages reach the controller: "Get Started"
    // confirms, Escape cancels the missing-name page, Save sends the names.
    function test_otherPages() {
        signInController.registrationSuccess()
        tryCompare(child("pageLoader").item, "objectName", "confirmEmailPage", TestTime.wait)
        mouseClick(child("getStartedButton"))
        compare(signInController.callsOf("confirmEmail").length, 1)

        signInController.updateInfoRequired()
        tryCompare(child("pageLoader").item, "objectName", "updateInfoPage", TestTime.wait)
        mouseClick(child("saveButton"))
        compare(child("infoLastNameField").errorText, "Field can't be empty!")
        compare(signInController.callsOf("updateInfo").length, 0)
        child("infoFirstNameField").text = "Ann"
        child("infoLastNameField").text = "Lee"
        mouseClick(child("saveButton"))
        compare(signInController.callsOf("updateInfo")[0].args, ["Ann", "Lee", ""])
        verify(child("busyIndicator").running)

        win.requestActivate()
        tryCompare(win, "active", true, TestTime.wait)
        keyClick(Qt.Key_Escape)
        compare(signInController.callsOf("onUpdateInfoCancelled").length, 1)
    }
}
