import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtTest 1.15
import CQTest 1.0
import StartFolder 1.0

// The main window's form against the recording stand-ins: the sync button
// per state, the search field and add button per screen, the menu's
// entries, the add popup's file checks, the user menu's questions, the
// About box and a cloud service's failed authorisation on the settings
// screen.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    property var win: null
    property var form: null

    // The usage events the form sends, as [category, action, label].
    QtObject {
        id: tracker
        property var events: []
        function sendEvent(category, action, label) {
            events = events.concat([[category, action, label]])
        }
    }

    Component {
        id: host
        ApplicationWindow {
            width: 1000
            height: 700
            visible: true
        }
    }

    function child(name) {
        var found = findChild(win.contentItem, name)
        if (found === null)
            found = findChild(win.overlay, name)
        verify(found !== null, "no " + name)
        return found
    }

    function init() {
        withLeftMenuScreenController.reset()
        appController.reset()
        win = host.createObject(null)
        var component = Qt.createComponent("qrc:/Main/MainForm.qml")
        compare(component.status, Component.Ready, component.errorString())
        tracker.events = []
        form = component.createObject(win.contentItem, { "width": win.width, "height": win.height,
                                                         "tracker": tracker })
        verify(form !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        // The layouts and the menu's list are laid out on the first frame.
        tryVerify(function() { return findChild(win.contentItem, "menuEntry6") !== null }, TestTime.wait)
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        if (win)
            win.destroy()
        win = null
        form = null
    }

    function test_syncButton_data() {
        return [
            { tag: "not synced", state: 0, title: "Offline", color: "#848484", icon: "iconSyncOffline.svg" },
            { tag: "no internet", state: 1, title: "Offline", color: "#848484", icon: "iconSyncOffline.svg" },
            { tag: "started", state: 2, title: "Syncing", color: "#444444", icon: "iconSyncProcess.svg" },
            { tag: "completed", state: 3, title: "Online", color: "#444444", icon: "iconSyncOnline.svg" },
            { tag: "failed", state: 4, title: "Sync error", color: "#fc530b", icon: "iconSyncOffline.svg" }
        ]
    }

    // Each sync state shows its title, title colour and icon; the icon turns
    // only while syncing; a click asks for a pass.
    function test_syncButton(row) {
        withLeftMenuScreenController.syncState = row.state
        var title = child("syncTitle")
        compare(title.text, row.title)
        verify(Qt.colorEqual(title.color, row.color), "colour " + title.color)
        var icon = child("syncIcon")
        compare(icon.source.toString(), "qrc:/Images/" + row.icon)
        if (row.state === 2)
            tryVerify(function() { return icon.rotation > 0 }, TestTime.wait)
        mouseClick(child("syncButton"))
        compare(withLeftMenuScreenController.calls, ["syncButtonClicked"])
    }

    function test_screens_data() {
        return [
            { tag: "documents", index: 0, hint: "Search documents...", add: "Add document", screen: "documentsScreen" },
            { tag: "templates", index: 1, hint: "Search templates...", add: "Add template", screen: "documentsScreen" },
            { tag: "archive", index: 2, hint: "Search archives...", add: "", screen: "documentsScreen" },
            { tag: "signature", index: 3, hint: "", add: "", screen: "signaturesScreen" },
            { tag: "contacts", index: 4, hint: "Search contacts...", add: "Add contact", screen: "contactScreen" },
            { tag: "settings", index: 6, hint: "", add: "", screen: "settingsScreen" }
        ]
    }

    // Choosing an entry in the menu shows its screen with its search hint
    // and add button, or hides them; the highlighted icon follows.
    function test_screens(row) {
        mouseClick(child("menuEntry" + row.index))
        compare(withLeftMenuScreenController.selectedScreenIndex, row.index)
        var field = child("searchField")
        compare(field.visible, row.hint.length > 0)
        if (row.hint.length > 0)
            compare(field.placeholderText, row.hint)
        var add = child("addButton")
        compare(add.visible, row.add.length > 0)
        if (row.add.length > 0)
            compare(add.text, row.add)
        tryVerify(function() { return findChild(child("screenLoader"), row.screen) !== null }, TestTime.wait,
                  "screen " + row.screen)
        var icon = findChild(child("menuEntry" + row.index), "menuIcon")
        compare(icon.source.toString(), "qrc:/Images/iconMenu" + form.entries[row.index].icon + "_selected.svg")
    }

    // Feedback sends the e-mail and keeps the shown screen.
    function test_feedbackKeepsScreen() {
        mouseClick(child("menuEntry4"))
        mouseClick(child("menuEntry5"))
        compare(withLeftMenuScreenController.selectedScreenIndex, 4)
        compare(withLeftMenuScreenController.calls, ["sendFeedback"])
        compare(tracker.events, [["UI_event", "Add feedback", "'Feedback' button was clicked in the document editor"]])
    }

    // The signature screen sends one event per picture loaded and per drawing stored; a
    // picture or drawing that could not be taken sends none.
    function test_signatureEvents() {
        mouseClick(child("menuEntry3"))
        tryVerify(function() { return findChild(child("screenLoader"), "signaturesScreen") !== null }, TestTime.wait)
        var screen = findChild(child("screenLoader"), "signaturesScreen")
        var picture = testFiles.picture()
        screen.importPicture(findChild(screen, "signatureView").paintView, picture)
        screen.importPicture(findChild(screen, "initialsView").paintView, picture)
        compare(tracker.events, [["UI_event", "Signature Load", "Signature has been loaded from file"],
                                 ["UI_event", "Initials Load", "Initials has been loaded from file"]])
        tracker.events = []
        screen.importPicture(findChild(screen, "signatureView").paintView, "file:///nowhere/none.png")
        compare(tracker.events, [])
        // Nobody is signed in here: the drawings have no folder, are not stored and send nothing.
        var save = child("signaturesSaveButton")
        verify(save.enabled)
        mouseClick(save)
        compare(tracker.events, [])
        // A cleared drawing is stored as none, which needs no folder.
        findChild(screen, "signatureView").paintView.clear()
        findChild(screen, "initialsView").paintView.clear()
        tryCompare(save, "enabled", true, TestTime.wait)
        mouseClick(save)
        compare(tracker.events, [["UI_event", "Signature Save", "Signature has been saved"],
                                 ["UI_event", "Initials Save", "Initials has been saved"]])
    }

    function test_refusedPicture_data() {
        return [
            { tag: "empty PNG", url: testFiles.fileWith("empty.png", ""),
              text: "\u201Cempty.png\u201D is empty and was not imported." },
            { tag: "no picture", url: testFiles.fileWith("notes.png", "not a picture"),
              text: "\u201Cnotes.png\u201D could not be read as a JPG, PNG or BMP picture and was not imported." },
            { tag: "nothing visible", url: testFiles.fileWith("clear.png", "", true),
              text: "\u201Cclear.png\u201D shows nothing (every pixel is transparent) and was not imported." },
            { tag: "missing", url: "file:///nowhere/none.png",
              text: "\u201Cnone.png\u201D could not be opened and was not imported." },
        ]
    }

    // A picture that cannot become the signature is refused with its reason in an error box;
    // the drawing already there stays, and nothing is reported as loaded.
    function test_refusedPicture(row) {
        mouseClick(child("menuEntry3"))
        tryVerify(function() { return findChild(child("screenLoader"), "signaturesScreen") !== null }, TestTime.wait)
        var screen = findChild(child("screenLoader"), "signaturesScreen")
        var view = findChild(screen, "signatureView").paintView
        screen.importPicture(view, testFiles.picture())
        tracker.events = []
        messageBoxes.clear()
        if (row.tag === "empty PNG") {
            waitForRendering(win.contentItem)
            messageBoxes.shootNext("signature-refused-empty-png.png")
        }
        screen.importPicture(view, row.url)
        compare(view.importFailure, row.text)
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Error!")
        compare(messageBoxes.lastText, row.text)
        compare(tracker.events, [])
        verify(view.isModify)
        verify(!view.isEmpty)
        // A good picture afterwards is taken, and the reason is gone.
        screen.importPicture(view, testFiles.picture())
        compare(view.importFailure, "")
        compare(tracker.events, [["UI_event", "Signature Load", "Signature has been loaded from file"]])
    }

    // Typing writes the search text through; Escape and a change of screen
    // empty it.
    function test_search() {
        var field = child("searchField")
        field.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(withLeftMenuScreenController.searchString, "ab")
        keyClick(Qt.Key_Escape)
        compare(field.text, "")
        compare(withLeftMenuScreenController.searchString, "")

        field.text = "x"
        compare(withLeftMenuScreenController.searchString, "x")
        withLeftMenuScreenController.selectedScreenIndex = 1
        compare(field.text, "")
        compare(withLeftMenuScreenController.searchString, "")
    }

    // Of the chosen files only PDF files (any case) go on, with one usage event;
    // one oversized file stops them all with the message naming it (no event),
    // which opens the file dialog again.
    function test_addFiles() {
        var popup = findChild(form, "addPopup")
        verify(popup !== null)
        withLeftMenuScreenController.oversized = ["/t/big.pdf"]
        popup.filesChosen(["file:///t/a.pdf", "file:///t/big.pdf"])
        var oversize = findChild(popup, "oversizeDialog")
        verify(oversize !== null)
        tryCompare(oversize, "visible", true, TestTime.wait)
        compare(oversize.title, "File not Accepted")
        compare(oversize.text, "One or more files are too large. Acceptable size is up to 100 MB for each file.")
        compare(oversize.informativeText, "big.pdf")
        compare(withLeftMenuScreenController.calls, [])
        compare(tracker.events, [])
        oversize.click(Dialogs.StandardButton.Ok)
        var files = findChild(popup, "fileDialog")
        tryCompare(files, "visible", true, TestTime.wait)
        compare(files.title, "Please choose one or more files")
        compare(files.nameFilters, ["Pdf files (*.pdf)"])
        files.close()

        popup.filesChosen(["file:///t/a.PDF", "file:///t/notes.txt", "file:///t/c.pdf"])
        compare(withLeftMenuScreenController.calls, ["addDocumentsFromExplorerDidClick /t/a.PDF|/t/c.pdf"])
        compare(tracker.events, [["SYSTEM-event", "add file - File Explorer", "File has been added from File Explorer"]])
    }

    function test_logout_data() {
        return [
            { tag: "confirmation", critical: false, dialog: "logoutDialog",
              text: "Are you sure you want to logout?" },
            { tag: "critical tasks", critical: true, dialog: "criticalTasksDialog",
              text: "Critical tasks were not finished! Are you sure you want to logout?" }
        ]
    }

    // The user menu's logout asks for confirmation, or the critical-tasks
    // question while such tasks run; No does nothing, Yes logs out.
    function test_logout(row) {
        appController.criticalTasks = row.critical
        var dialog = findChild(form, row.dialog)
        verify(dialog !== null)
        for (var answer = 0; answer < 2; ++answer) {
            form.logoutAsked()
            tryCompare(dialog, "opened", true, TestTime.wait)
            compare(dialog.contentChildren[0].text, row.text)
            if (answer === 0)
                dialog.reject()
            else
                dialog.accept()
            tryCompare(dialog, "visible", false, TestTime.wait)
            compare(withLeftMenuScreenController.calls, answer === 0 ? [] : ["logoutMenuItemClicked"])
        }
    }

    // The critical-tasks question does not outlive the tasks: when they end while it is
    // asked, it gives way to the plain logout confirmation, which still asks.
    function test_criticalQuestionEndsWithTheTasks() {
        appController.criticalTasks = true
        var critical = findChild(form, "criticalTasksDialog")
        var plain = findChild(form, "logoutDialog")
        form.logoutAsked()
        tryCompare(critical, "opened", true, TestTime.wait)
        appController.criticalTasks = false
        tryCompare(critical, "visible", false, TestTime.wait)
        tryCompare(plain, "opened", true, TestTime.wait)
        compare(withLeftMenuScreenController.calls, [])
        plain.accept()
        compare(withLeftMenuScreenController.calls, ["logoutMenuItemClicked"])
    }

    // A cloud service's failed authorisation, reported while the settings
    // screen is shown, opens the information dialog with the service's text.
    function test_cloudAuthorizationFailedShown() {
        messageBoxes.clear()
        mouseClick(child("menuEntry6"))
        var screen = null
        tryVerify(function() {
            screen = findChild(child("screenLoader"), "settingsScreen")
            return screen !== null
        }, TestTime.wait, "settings screen")
        var dialogs = findChild(screen, "infoDialogLoader")
        verify(dialogs !== null)
        compare(dialogs.item, null)
        settingsController.cloudAuthorizationFailed("Box is not configured.")
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.title, "Clouds")
        compare(dialogs.item.text, "Box is not configured.")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Clouds")
        compare(messageBoxes.lastText, "Box is not configured.")
    }

    // A password that could not be remembered (or forgotten) is told in an
    // error dialog, once: the notice is dismissed when shown.
    function test_passwordNoticeShown() {
        signInController.reset()
        var dialogs = child("creationErrorLoader")
        compare(dialogs.item, null)
        signInController.passwordNotice = "Your password could not be remembered."
        tryVerify(function() { return dialogs.item !== null }, TestTime.wait)
        compare(dialogs.item.text, "Your password could not be remembered.")
        compare(signInController.callsOf("dismissPasswordNotice").length, 1)
        compare(signInController.passwordNotice, "")
    }

    // Every file that did not become a document is told in the error dialog
    // with its message; one arriving before the box shows joins it; once the
    // box is closed the dialog goes, and the next message starts afresh.
    function test_creationFailuresShown() {
        var dialogs = child("creationErrorLoader")
        compare(dialogs.item, null)
        messageBoxes.clear()
        var first = "\u201Ca.pdf\u201D is larger than 100 MB and was not added."
        var second = "\u201Cb.pdf\u201D could not be read as a PDF document and was not added."
        withLeftMenuScreenController.documentCreationFailed(first)
        verify(dialogs.item !== null)
        withLeftMenuScreenController.documentCreationFailed(second)
        compare(dialogs.item.text, first + "\n" + second)
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastText, first + "\n" + second)
        tryVerify(function() { return dialogs.item === null }, TestTime.wait)
        withLeftMenuScreenController.documentCreationFailed(second)
        tryCompare(messageBoxes, "count", 2, TestTime.wait)
        compare(messageBoxes.lastText, second)
        tryVerify(function() { return dialogs.item === null }, TestTime.wait)
    }

    // A document sent from the editor is named in a notice that does not stop the work.
    function test_documentSentNotice() {
        appController.documentSent("Lease")
        var notice = child("sentNotice")
        tryCompare(notice, "opened", true, TestTime.wait)
        compare(notice.modal, false)
        compare(child("sentNoticeText").text, "\u201CLease\u201D was sent.")
    }

    function test_longDocumentSentNotice_data() {
        var words = []
        for (var i = 0; i < 40; ++i)
            words.push("Lease")
        var glued = ""
        for (var j = 0; j < 60; ++j)
            glued += "Contract"
        return [
            { tag: "words", name: words.join(" ") },
            { tag: "one long word", name: glued }
        ]
    }

    // A long document name stays inside the window: the notice and its text end before its edges.
    function test_longDocumentSentNotice(row) {
        appController.documentSent(row.name)
        var notice = child("sentNotice")
        tryCompare(notice, "opened", true, TestTime.wait)
        var text = child("sentNoticeText")
        var shown = text.mapToItem(form, 0, 0)
        verify(shown.x >= 0, "starts at " + shown.x)
        verify(shown.x + text.width <= form.width, "ends at " + (shown.x + text.width))
        verify(text.contentWidth <= text.width, text.contentWidth + " > " + text.width)
        verify(notice.x >= 0 && notice.x + notice.width <= form.width)
        verify(shown.y + text.height <= form.height)
    }

    function test_saveSignatureQuestion_data() {
        return [
            { tag: "signature", type: 1, title: "Save Signature",
              text: "Would you like to save the signature for your account for further use?" },
            { tag: "initials", type: 2, title: "Save Initials",
              text: "Would you like to save the initials for your account for further use?" }
        ]
    }

    // The question whether a drawing becomes the user's own, per kind.
    function test_saveSignatureQuestion(row) {
        var component = Qt.createComponent("qrc:/Controls/PaintView/SaveSignatureDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        var question = component.createObject(win.contentItem, { "annotationType": row.type })
        compare(question.title, row.title)
        compare(question.text, row.text)
        question.destroy()
    }

    // The folder an opened file dialog lists, read while it shows.
    function openedFolder(dialog) {
        dialog.open()
        tryCompare(dialog, "visible", true, TestTime.wait)
        var folder = String(dialog.folder)
        dialog.close()
        tryCompare(dialog, "visible", false, TestTime.wait)
        return folder
    }

    // The file dialogs open in the user's Documents folder, or at home when there is none (as
    // in this test's home), never in the program's working folder.
    function test_dialogsStartFolder() {
        var files = findChild(findChild(form, "addPopup"), "fileDialog")
        var expected = StartFolder.url
        verify(String(expected).indexOf("file://") === 0, "start " + expected)
        compare(openedFolder(files), String(expected))
        mouseClick(child("menuEntry3"))
        tryVerify(function() { return findChild(child("screenLoader"), "signaturesScreen") !== null }, TestTime.wait)
        var pictures = findChild(findChild(child("screenLoader"), "signaturesScreen"), "importFileDialog")
        compare(openedFolder(pictures), String(expected))
    }

    // The add popup opens right under the add button, their right edges lined up.
    function test_addPopupUnderButton() {
        mouseClick(child("menuEntry0"))
        var button = child("addButton")
        tryCompare(button, "visible", true, TestTime.wait)
        mouseClick(button)
        var popup = findChild(form, "addPopup")
        tryCompare(popup, "opened", true, TestTime.wait)
        var at = button.mapToItem(form, 0, 0)
        verify(popup.y >= at.y + button.height && popup.y <= at.y + button.height + 8, "y " + popup.y)
        verify(Math.abs(popup.x + popup.width - (at.x + button.width)) <= 1, "x " + popup.x)
        popup.close()
    }

    // Feedback that no mail program took tells the address to write to.
    function test_feedbackWithoutMailProgram() {
        messageBoxes.clear()
        withLeftMenuScreenController.feedbackMailUnavailable("desk@x.test")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Feedback")
        compare(messageBoxes.lastText, "No e-mail program could be opened. Please write to us at desk@x.test.")
    }

    // The lock button locks; the About box shows the version; the user's
    // name stands in the top bar.
    function test_barsAndAbout() {
        withLeftMenuScreenController.currentLoggedInUserName = "Ann Lee"
        compare(child("userNameLabel").text, "Ann Lee")
        mouseClick(child("lockButton"))
        compare(withLeftMenuScreenController.calls, ["lockButtonClicked"])
        var about = findChild(form, "aboutDialog")
        about.open()
        tryCompare(about, "opened", true, TestTime.wait)
        compare(findChild(about.contentItem, "aboutVersion").text, "Version 1.2")
    }
}
