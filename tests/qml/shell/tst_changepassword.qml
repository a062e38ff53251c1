import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The settings screen's change-password dialog against the recording
// settings controller: the checks it makes, in their order, before it calls
// changePassword, and how it shows the controller's answers.
TestCase {
    id: testCase
    name: "ChangePassword"
    when: windowShown
    width: 400
    height: 400

    property var dialog: null

    function child(name) {
        var found = findChild(dialog.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    function fill(current, newPassword, confirm) {
        child("currentPasswordField").text = current
        child("newPasswordField").text = newPassword
        child("confirmPasswordField").text = confirm
    }

    function init() {
        messageBoxes.clear()
        settingsController.reset()
        var component = Qt.createComponent("qrc:/Settings/ChangePasswordDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        dialog = component.createObject(testCase)
        verify(dialog !== null)
        dialog.open()
        tryCompare(dialog, "opened", true, TestTime.wait)
    }

    function cleanup() {
        if (dialog)
            dialog.destroy()
        dialog = null
    }

    function test_checks_data() {
        var empty = "Field can't be empty!"
        return [
            { tag: "all empty", current: "", newPassword: "", confirm: "", newError: empty,
              confirmError: empty },
            { tag: "confirm empty", current: "old12345", newPassword: "abcdefg1", confirm: "", newError: "",
              confirmError: empty },
            { tag: "seven characters", current: "old12345", newPassword: "abcdefg", confirm: "abcdefg",
              newError: "Use at least 8 characters." },
            { tag: "short, edge space and not ASCII: length first", current: "old12345",
              newPassword: " é1", confirm: " é1", newError: "Use at least 8 characters." },
            { tag: "leading space", current: "old12345", newPassword: " abcdefgh", confirm: " abcdefgh",
              newError: "The password should not start and end with a space" },
            { tag: "trailing space, not ASCII: space first", current: "old12345", newPassword: "abcdéfgh ",
              confirm: "abcdéfgh ", newError: "The password should not start and end with a space" },
            { tag: "not ASCII", current: "old12345", newPassword: "abcdéfgh1", confirm: "abcdéfgh1",
              newError: "Incorrect Password" },
            { tag: "not ASCII and mismatch: ASCII first", current: "old12345", newPassword: "abcdéfgh1",
              confirm: "other123", newError: "Incorrect Password" },
            { tag: "mismatch", current: "old12345", newPassword: "abcdefg1", confirm: "abcdefg2",
              confirmError: "Passwords do not match!" },
            { tag: "eight characters", current: "old12345", newPassword: "abcdefg1", confirm: "abcdefg1",
              sent: "changePassword old12345 abcdefg1" },
            { tag: "inner space and symbols", current: "old12345", newPassword: "a b~!@#$%", confirm: "a b~!@#$%",
              sent: "changePassword old12345 a b~!@#$%" },
        ]
    }

    // Each row fills the three fields and presses "Confirm": a faulty row
    // marks only the first fault's field and calls nothing; a good one shows
    // the busy indicator and sends the current and the new password.
    function test_checks(row) {
        fill(row.current, row.newPassword, row.confirm)
        mouseClick(child("confirmButton"))

        compare(child("currentPasswordField").errorText, "")
        compare(child("newPasswordField").errorText, row.newError || "")
        compare(child("confirmPasswordField").errorText, row.confirmError || "")
        compare(settingsController.calls, row.sent ? [row.sent] : [])
        compare(child("changePasswordBusy").running, row.sent !== undefined)
    }

    // The controller's answers: a wrong current password marks its field and
    // ends the busy state; an error opens the error dialog with its text; a
    // success closes the dialog, and closing empties the three fields.
    function test_answers() {
        fill("bad12345", "abcdefg1", "abcdefg1")
        mouseClick(child("confirmButton"))
        settingsController.wrongPasswordEntered()
        compare(child("currentPasswordField").errorText, "Wrong password!")
        compare(child("changePasswordBusy").running, false)

        mouseClick(child("confirmButton"))
        settingsController.changePasswordError("Unknown response")
        compare(child("changePasswordBusy").running, false)
        var errors = child("errorDialogLoader")
        tryVerify(function() { return errors.item !== null }, TestTime.wait)
        compare(errors.item.text, "Unknown response")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Error!")
        compare(messageBoxes.lastText, "Unknown response")
        errors.item.close()

        mouseClick(child("confirmButton"))
        settingsController.changePasswordSuccess()
        tryCompare(dialog, "visible", false, TestTime.wait)
        compare(child("currentPasswordField").text, "")
        compare(child("newPasswordField").text, "")
        compare(child("confirmPasswordField").text, "")
        compare(child("changePasswordBusy").running, false)
        compare(settingsController.calls, ["changePassword bad12345 abcdefg1",
                                           "changePassword bad12345 abcdefg1",
                                           "changePassword bad12345 abcdefg1"])
    }

    function test_leaving_data() {
        return [
            { tag: "Cancel", key: 0 },
            { tag: "Escape", key: Qt.Key_Escape }
        ]
    }

    // The dialog says what it is for, and Cancel or Escape leave it without a call, its
    // fields emptied.
    function test_leaving(row) {
        compare(dialog.title, "Change password")
        fill("old12345", "abcdefg1", "abcdefg1")
        if (row.key)
            keyClick(row.key)
        else
            mouseClick(child("cancelButton"))
        tryCompare(dialog, "visible", false, TestTime.wait)
        compare(settingsController.calls, [])
        compare(child("currentPasswordField").text, "")
        compare(child("newPasswordField").text, "")
    }
}
