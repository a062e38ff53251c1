import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0

// The signer dialog over a real controller without a document (ListsQmlMain.cpp): its signals, emitted
// here, drive the busy indicator and the invitation's warning; the address checks decide what is asked.
TestCase {
    id: testCase
    name: "ChooseSigner"
    when: windowShown

    property var win: null
    property var dialog: null

    Component {
        id: host
        ApplicationWindow {
            width: 800
            height: 700
            visible: true
        }
    }

    SignalSpy {
        id: chosenSpy
        target: chooseSignerController
        signalName: "signerChosenForAnnotation"
    }

    function child(name) {
        var found = findChild(dialog, name)
        verify(found !== null, "no " + name)
        return found
    }

    function warning() {
        return child("inviteEmailFieldWarning")
    }

    function init() {
        chosenSpy.clear()
        win = host.createObject(null)
        var component = Qt.createComponent("qrc:/ChooseSignerDialog/ChooseSignerDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        dialog = component.createObject(win.contentItem, { controller: chooseSignerController })
        verify(dialog !== null)
        dialog.openFor("annotation-1", false)
        tryCompare(dialog, "opened", true, TestTime.wait)
    }

    function cleanup() {
        if (win)
            win.destroy()
        win = null
        dialog = null
    }

    // The indicator runs from the start of a load to its end.
    function test_busyIndicator() {
        var busy = child("signerBusy")
        verify(!busy.running)
        chooseSignerController.contactsLoadingStarted()
        verify(busy.running)
        chooseSignerController.contactsLoadingFinished()
        verify(!busy.running)
    }

    function test_inviteWarnings_data() {
        return [
            { tag: "not an address, Enter", text: "not-an-email", button: false,
              warning: "Please enter a valid e-mail address" },
            { tag: "no domain, button", text: "ann@", button: true,
              warning: "Please enter a valid e-mail address" },
            { tag: "empty, button", text: "", button: true, warning: "Please enter an e-mail address" },
            { tag: "blanks, button", text: "   ", button: true, warning: "Please enter an e-mail address" },
            { tag: "an address, Enter", text: "ann@tolvenard.test", button: false, warning: "" }
        ]
    }

    // What the invitation field lets through: only a valid address reaches the controller (here without
    // a document, so nothing answers); anything else shows its warning.
    function test_inviteWarnings(row) {
        var field = child("inviteEmailField")
        field.text = row.text
        // An earlier refusal shown: the check replaces it.
        chooseSignerController.addParticipantError("earlier")
        compare(dialog.invite.warning, "earlier")
        if (row.button) {
            mouseClick(child("inviteEmailFieldAction"))
        } else {
            win.requestActivate()
            tryCompare(win, "active", true, TestTime.wait)
            field.forceActiveFocus()
            tryCompare(field, "activeFocus", true, TestTime.wait)
            keyClick(Qt.Key_Return)
        }
        compare(dialog.invite.warning, row.warning)
        compare(warning().visible, row.warning.length > 0)
        compare(warning().text, row.warning)
        // Typing again clears it.
        field.text = row.text + "x"
        compare(dialog.invite.warning, "")
    }

    // The controller's refusal shows under the field.
    function test_controllerError() {
        chooseSignerController.addParticipantError("Failed to add the participant.")
        compare(warning().text, "Failed to add the participant.")
        verify(warning().visible)
    }

    // Closing a new field's dialog without a choice reports no choice; with no document nothing is
    // reported at all, and the dialog opens again cleanly.
    function test_closeForNewField() {
        dialog.close()
        tryCompare(dialog, "opened", false, TestTime.wait)
        dialog.openFor("annotation-2", true)
        tryCompare(dialog, "opened", true, TestTime.wait)
        verify(dialog.newField)
        verify(!dialog.chosen)
        dialog.close()
        tryCompare(dialog, "opened", false, TestTime.wait)
        compare(chosenSpy.count, 0)
        dialog.openFor("annotation-3", false)
        tryCompare(dialog, "opened", true, TestTime.wait)
        compare(child("signerList").count, 0)
    }
}
