import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0
import "qrc:/Contacts"
import "qrc:/Controls/PersonName.js" as PersonName

// The contacts screen against the recording controller and its real list
// (ListsQmlMain.cpp: Ann Lee of Acme, Bo without company): what the add
// dialog and the edit check let through to the controller, the delete
// question, the error dialog and the empty states.
TestCase {
    id: testCase
    name: "Contacts"
    when: windowShown

    property var win: null
    property var screen: null

    Component {
        id: host
        ApplicationWindow {
            property alias screen: loader.item
            width: 1000
            height: 700
            visible: true
            Loader {
                id: loader
                anchors.fill: parent
                source: "qrc:/Contacts/ContactScreen.qml"
            }
        }
    }

    function child(name) {
        var found = findChild(screen, name)
        verify(found !== null, "no " + name)
        return found
    }

    function list() {
        return child("contactsList")
    }

    // Opens the add dialog as the controller does and waits until it shows.
    function openAddDialog() {
        contactsController.emitAddContactSelected()
        var dialog = child("addContactDialog")
        tryCompare(dialog, "opened", true, TestTime.wait)
        return dialog
    }

    function init() {
        contactsController.reset()
        messageBoxes.clear()
        win = host.createObject(null)
        screen = win.screen
        verify(screen !== null, "the screen did not load")
        tryCompare(list(), "count", 2, TestTime.wait)
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        if (win)
            win.destroy()
        win = null
        screen = null
    }

    // Escape leaves the add dialog as its Cancel does, without adding, also while its e-mail
    // field is being typed in.
    function test_addDialogEscape() {
        var dialog = openAddDialog()
        var field = child("addContactEmailField")
        field.forceActiveFocus()
        field.text = "ann@example.test"
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false, TestTime.wait)
        compare(contactsController.calls, [])
    }

    function test_addInvalidEmail_data() {
        return [
            { tag: "empty", email: "" },
            { tag: "blanks", email: "   " },
            { tag: "no at sign", email: "ann" },
            { tag: "no domain", email: "ann@" },
            { tag: "no top-level domain", email: "ann@x" },
            { tag: "two at signs", email: "ann@x@y.test" }
        ]
    }

    // An address the sign-in pages would refuse keeps the dialog open with
    // the warning and asks the controller nothing.
    function test_addInvalidEmail(row) {
        var dialog = openAddDialog()
        dialog.emailField.text = row.email
        mouseClick(dialog.confirmButton)
        verify(dialog.visible)
        verify(dialog.warning.visible)
        compare(dialog.warning.text, "Invalid email!")
        compare(contactsController.calls, [])
    }

    // A valid address (blanks around it dropped) goes to the controller with
    // the names; the dialog stays until the controller reports success.
    function test_addValidEmail() {
        var dialog = openAddDialog()
        dialog.emailField.text = " ann@x.test "
        dialog.firstNameField.text = "Ann"
        dialog.lastNameField.text = "Lee"
        mouseClick(dialog.confirmButton)
        verify(!dialog.warning.visible)
        compare(contactsController.calls, ["addContact ann@x.test Ann Lee"])
        verify(dialog.visible)
        contactsController.emitContactAddingSuccess("ann@x.test")
        tryCompare(dialog, "visible", false, TestTime.wait)
    }

    // Saving an edit with the e-mail emptied shows the warning and asks
    // nothing; a complete edit asks the controller, and its updateContact
    // answer writes the fields into that row.
    function test_editEmptyEmail() {
        list().currentIndex = 1
        mouseClick(child("editContactButton"))
        var email = child("contactEmailField")
        verify(!email.readOnly)
        email.text = ""
        mouseClick(child("saveContactButton"))
        var warning = child("emptyFieldWarning")
        verify(warning.visible)
        compare(warning.text, "Field can't be empty")
        compare(contactsController.calls, [])

        email.text = "bo@y.test"
        child("contactLastNameField").text = "Berg"
        child("contactCompanyField").text = "Firm"
        mouseClick(child("saveContactButton"))
        compare(contactsController.calls, ["editContact 1 Bo Berg Firm"])
        compare(contactListModel.getLastName(1), "")
        contactsController.emitUpdateContact(1)
        compare(contactListModel.getEmail(1), "bo@y.test")
        compare(contactListModel.getLastName(1), "Berg")
        compare(contactListModel.getCompany(1), "Firm")
        verify(child("editContactButton").visible)
        compare(child("contactCompanyLabel").text, "Firm")
        compare(contactListModel.getEmail(0), "ann@x.test")
    }

    function test_errorDialog_data() {
        return [
            { tag: "adding", emit: "emitContactAddingError", messages: ["Contact with this email is already in the list!"] },
            { tag: "editing", emit: "emitContactEditingError", messages: ["Failed to edit contact!"] },
            { tag: "deleting", emit: "emitDeleteContactError", messages: ["Failed to delete contact"] },
            { tag: "a second error reuses the dialog", emit: "emitContactAddingError",
              messages: ["You can't add yourself as contact!", "Failed to add contact! Incorrect e-mail."] }
        ]
    }

    // Each error of the controller shows its text in the error dialog.
    function test_errorDialog(row) {
        for (var i = 0; i < row.messages.length; ++i) {
            contactsController[row.emit](row.messages[i])
            tryCompare(messageBoxes, "count", i + 1, TestTime.wait)
            compare(messageBoxes.lastTitle, "Error!")
            compare(messageBoxes.lastText, row.messages[i])
        }
    }

    // A contact without company reads "No company"; an empty list reads
    // "No contacts" and shows no details.
    function test_placeholders() {
        var company = child("contactCompanyLabel")
        compare(company.text, "Acme")
        verify(!child("noContactsLabel").visible)
        list().currentIndex = 1
        compare(company.text, "No company")
        contactsController.clearRows()
        tryCompare(list(), "count", 0, TestTime.wait)
        verify(child("noContactsLabel").visible)
        compare(child("noContactsLabel").text, "No contacts")
        verify(!child("contactDetails").visible)
    }

    function test_deleteAsks_data() {
        return [
            { tag: "Delete key", key: Qt.Key_Delete, modifiers: Qt.NoModifier },
            { tag: "Ctrl+Backspace", key: Qt.Key_Backspace, modifiers: Qt.ControlModifier },
            { tag: "button", button: true }
        ]
    }

    // Deleting asks first: a dismissed question deletes nothing, an
    // accepted one deletes the current row.
    function test_deleteAsks(row) {
        list().currentIndex = 1
        list().forceActiveFocus()
        if (row.button)
            mouseClick(child("deleteContactButton"))
        else
            keyClick(row.key, row.modifiers)
        compare(messageBoxes.count, 1)
        compare(messageBoxes.lastText, "Are you sure you want to delete selected contact(s)?")
        compare(contactsController.calls, [])
        child("deleteContactQuestion").accepted()
        compare(contactsController.calls, ["deleteContact 1"])
    }

    // Without rows the Delete key asks nothing.
    function test_deleteWithoutRows() {
        contactsController.clearRows()
        tryCompare(list(), "count", 0, TestTime.wait)
        list().forceActiveFocus()
        keyClick(Qt.Key_Delete)
        compare(messageBoxes.count, 0)
        compare(contactsController.calls, [])
    }

    Component {
        id: lonelyDelegate
        ContactDelegate {}
    }

    function test_nameOrEmailOnce_data() {
        return [
            { tag: "both names", first: "Ann", last: "Lee", email: "ann@x.test", name: "Ann Lee", second: true },
            { tag: "first only", first: "Bo", last: "", email: "bo@x.test", name: "Bo", second: true },
            { tag: "last only", first: "", last: "Lee", email: "lee@x.test", name: "Lee", second: true },
            { tag: "no name", first: "", last: "", email: "cy@x.test", name: "cy@x.test", second: false },
            { tag: "blanks", first: " ", last: " ", email: "cy@x.test", name: "cy@x.test", second: false },
            { tag: "e-mail as name", first: "cy@x.test", last: "", email: "cy@x.test", name: "cy@x.test",
              second: false }
        ]
    }

    // A contact row shows the person's name and then the e-mail, or the
    // e-mail once when there is no name: never an empty or repeated line.
    function test_nameOrEmailOnce(row) {
        var delegate = createTemporaryObject(lonelyDelegate, win.contentItem,
                                             { firstName: row.first, lastName: row.last, email: row.email })
        verify(delegate !== null)
        compare(findChild(delegate, "contactName").text, row.name)
        compare(findChild(delegate, "contactEmail").visible, row.second)
        compare(PersonName.title(row.first, row.last, row.email), row.name)
        compare(PersonName.hasName(row.first, row.last, row.email), row.second)
    }

    function test_statusTexts_data() {
        return [
            { tag: "0", status: 0, row: "Unread", view: "Unread" },
            { tag: "1", status: 1, row: "Unread", view: "Unread" },
            { tag: "2", status: 2, row: "Waiting for queue", view: "Waiting for queue" },
            { tag: "3", status: 3, row: "Waiting", view: "Waiting" },
            { tag: "4", status: 4, row: "Signed", view: "Complete" },
            { tag: "-1", status: -1, row: "Signed", view: "Complete" }
        ]
    }

    // The signing status as a list row and as the contact's view name it.
    function test_statusTexts(row) {
        var delegate = child("contactDelegate")
        compare(delegate.statusText(row.status), row.row)
        compare(child("contactView").statusText(row.status), row.view)
    }
}
