import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../AddTemplates"
import "../Notifications"
import "../RemoteStorages"
import "../Controls/Dialogs.js" as Dialogs

// The main window's content: the left menu with the sync and lock buttons
// under it, the top bar with the search field, the notifications button,
// the add button and the user menu, and the screen of the chosen menu entry.
// Reads the menu's controller ("withLeftMenuScreenController") and the
// notifications list ("notificationsController", when published). The cloud
// dialog imports from the add popup's storages and uploads on the menu's
// upload requests; its controller is "addDocumentsFromRemoteStoragesController"
// when published.
Item {
    id: form
    objectName: "mainForm"

    property QtObject tracker: null
    readonly property QtObject menu: withLeftMenuScreenController
    readonly property int index: menu ? menu.selectedScreenIndex : 0
    readonly property QtObject notifications: typeof notificationsController !== "undefined"
                                              ? notificationsController : null
    readonly property QtObject signIn: typeof signInController !== "undefined" ? signInController : null
    // Follows the list through notificationsListDidChange.
    property int notificationsCount: notifications ? notifications.notificationsCount() : 0
    // The menu's entries by index: text, icon name, screen, documents type,
    // add button text ("" hides it), search hint ("" hides the field).
    readonly property var entries: [
        { text: "Documents", icon: "Documents", screen: "qrc:/Documents/DocumentsScreen.qml", type: 0,
          add: "Add document", hint: "Search documents..." },
        { text: "Templates", icon: "Templates", screen: "qrc:/Documents/DocumentsScreen.qml", type: 1,
          add: "Add template", hint: "Search templates..." },
        { text: "Archive", icon: "Archive", screen: "qrc:/Documents/DocumentsScreen.qml", type: 2,
          add: "", hint: "Search archives..." },
        { text: "My signature", icon: "Signature", screen: "qrc:/SignaturesScreen/SignaturesScreen.qml", type: -1,
          add: "", hint: "" },
        { text: "Contacts", icon: "Contacts", screen: "qrc:/Contacts/ContactScreen.qml", type: -1,
          add: "Add contact", hint: "Search contacts..." },
        { text: "Feedback", icon: "Feedback", screen: "", type: -1, add: "", hint: "" },
        { text: "Settings", icon: "Settings", screen: "qrc:/Settings/SettingsScreen.qml", type: -1,
          add: "", hint: "" }
    ]
    readonly property var entry: entries[Math.min(index, entries.length - 1)]

    // Shows the entry `i`: Feedback only sends the e-mail; leaving the
    // signature screen asks it first (it may keep the user there).
    function choose(i) {
        if (i === 5) {
            if (tracker)
                tracker.sendEvent("UI_event", "Add feedback", "'Feedback' button was clicked in the document editor")
            menu.sendFeedback()
            return
        }
        if (i === index)
            return
        if (!leaveAsked())
            return
        menu.selectedScreenIndex = i
    }

    // Asks the shown screen whether it may go (the signature screen asks about unsaved
    // drawings); false keeps the user on it.
    function leaveAsked() {
        var shown = screenLoader.item
        return !(index === 3 && shown && typeof shown.requestClose === "function" && !shown.requestClose())
    }

    function reload() {
        screenLoader.active = true
    }

    function unload() {
        screenLoader.active = false
    }

    // `yes` runs when the critical-tasks question is answered with Yes.
    // `done` follows in place of an answer when the tasks end while asked.
    function askCritical(text, yes, done) {
        criticalTasksDialog.ask(text, yes, done)
    }

    function logoutAsked() {
        if (!leaveAsked())
            return
        if (appController.hasCriticalTasks())
            askCritical("Critical tasks were not finished! Are you sure you want to logout?",
                        function() { menu.logoutMenuItemClicked() }, function() { logoutDialog.open() })
        else
            logoutDialog.open()
    }

    // What the error message says until it is answered: a message arriving meanwhile, before the
    // box shows or while it does, joins it.
    property string shownErrors: ""

    function showError(text) {
        shownErrors = shownErrors.length > 0 ? shownErrors + "\n" + String(text) : String(text)
        Dialogs.openDialog(creationErrorLoader, "qrc:/Controls/TLErrorDialog.qml", { "text": shownErrors })
    }

    // The message was answered: the next one starts afresh; the dialog goes unless one came since.
    function errorsAnswered() {
        shownErrors = ""
        Qt.callLater(function() {
            if (form.shownErrors.length === 0)
                creationErrorLoader.source = ""
        })
    }

    // The remembered password was not kept (or not forgotten): said once,
    // also when it happened before this window opened.
    function showPasswordNotice() {
        if (!signIn || !signIn.passwordNotice)
            return
        var text = signIn.passwordNotice
        signIn.dismissPasswordNotice()
        showError(text)
    }

    Component.onCompleted: showPasswordNotice()

    // The documents screens read the held modifier keys on clicks (a click
    // may come without them, e.g. from a touch pad's tap).
    function modifierKey(event, pressed) {
        event.accepted = false
        if (typeof documentsController === "undefined" || !documentsController)
            return
        if (event.key === Qt.Key_Control)
            documentsController.controlPressed(pressed)
        else if (event.key === Qt.Key_Shift)
            documentsController.shiftPressed(pressed)
    }

    Keys.onPressed: modifierKey(event, true)
    Keys.onReleased: modifierKey(event, false)

    // The add button on the contacts screen: only with a connection.
    function addContact() {
        if (typeof contactsController !== "undefined" && contactsController && appController.hasInternetConnection())
            contactsController.openAddContactDialog()
    }

    // The add popup under the add button, their right edges lined up (kept inside the form).
    function openAddPopup() {
        var button = topBar.addButton
        var at = button.mapToItem(form, 0, 0)
        addPopup.x = Math.max(0, at.x + button.width - addPopup.width)
        addPopup.y = at.y + button.height + 4
        addPopup.open()
    }

    // The add button on the templates screen: templates from the user's documents.
    function addTemplates() {
        if (typeof addTemplatesController === "undefined" || !addTemplatesController)
            return
        addTemplatesController.onOpenedAddTemplatesDialog()
        addTemplatesDialog.open()
    }

    // `entry` may not follow the index yet here: the entry is read by index,
    // before the application opens the screen (and queries) on this change.
    onIndexChanged: {
        topBar.clearSearch()
        var shown = entries[Math.min(index, entries.length - 1)]
        if (shown.type >= 0 && typeof documentsController !== "undefined" && documentsController)
            documentsController.documentsType = shown.type
        if (index === 4 && typeof contactsController !== "undefined" && contactsController)
            contactsController.showContactsList()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillHeight: true
            Layout.fillWidth: false
            Layout.preferredWidth: 210
            Layout.maximumWidth: 210
            spacing: 0

            LeftMenu {
                Layout.fillWidth: true
                Layout.fillHeight: true
                entries: form.entries
                currentIndex: form.index
                onChosen: form.choose(index)
            }
            BottomBar {
                Layout.fillWidth: true
                menu: form.menu
                screenIndex: form.index
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            TopBar {
                id: topBar
                Layout.fillWidth: true
                menu: form.menu
                searchHint: form.entry.hint
                addText: form.entry.add
                notificationsCount: form.notificationsCount
                onNotificationsClicked: notificationsPopup.open()
                onAddClicked: form.index === 4 ? form.addContact()
                                                : form.index === 1 ? form.addTemplates() : form.openAddPopup()
                onAccountSettingsChosen: form.choose(6)
                onAboutChosen: aboutDialog.open()
                onLogoutChosen: form.logoutAsked()
            }
            Loader {
                id: screenLoader
                objectName: "screenLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                source: form.entry.screen
                // The screens that send usage events send them through the window's tracker.
                onLoaded: {
                    if (item && item.hasOwnProperty("tracker"))
                        item.tracker = Qt.binding(function() { return form.tracker })
                }
            }
        }
    }

    AddPopup {
        id: addPopup
        menu: form.menu
        tracker: form.tracker
        onCloudChosen: remotePanel.start(service, false)
    }

    // The cloud storages' dialog: a window of its own, shown once the chosen
    // service is authorised.
    AddDocumentFromRemoteStoragePanel {
        id: remotePanel
        tracker: form.tracker
    }

    // The panel shows its own failures; with the panel closed (e.g. the
    // authorisation failed before it showed) the form does.
    Connections {
        target: remotePanel.controller
        ignoreUnknownSignals: true
        function onFileUploadingToDriveDidEnd() {
            Dialogs.openDialog(uploadInfoLoader, "qrc:/Controls/TLInfoDialog.qml",
                               { "title": "Uploading files to Cloud",
                                 "text": "The uploading process has been successfully finished." })
        }
        function onOperationFailed(text) {
            if (!remotePanel.visible)
                form.showError(text)
        }
    }

    Loader {
        id: uploadInfoLoader
        objectName: "uploadInfoLoader"
    }

    Connections {
        target: uploadInfoLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { uploadInfoLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { uploadInfoLoader.source = "" }) }
    }

    // A chosen entry opens its document from the documents screen: that
    // screen is shown first, so the open is not taken for a closed screen's.
    NotificationsPopup {
        id: notificationsPopup
        controller: form.notifications
        x: form.width - width - 16
        y: 56
        onEntryChosen: {
            form.choose(0)
            if (form.index === 0 && controller)
                controller.makeActionById(controller.notificationIdAtIndex(row))
            close()
        }
    }

    Connections {
        target: form.signIn
        ignoreUnknownSignals: true
        function onPasswordNoticeChanged() { form.showPasswordNotice() }
    }

    Connections {
        target: form.notifications
        function onNotificationsListDidChange() {
            form.notificationsCount = form.notifications.notificationsCount()
        }
    }

    // A document sent from the editor: said for a few seconds, without stopping the work.
    Popup {
        id: sentNotice
        objectName: "sentNotice"
        property string name: ""
        modal: false
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        x: (form.width - width) / 2
        y: form.height - height - 32
        // A long name wraps inside the window rather than running past its edges.
        width: Math.min(implicitWidth, form.width - 64)
        padding: 12
        contentItem: Label {
            objectName: "sentNoticeText"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 4
            elide: Text.ElideMiddle
            text: "\u201C" + sentNotice.name + "\u201D was sent."
        }
        onOpened: sentNoticeTimer.restart()
        Timer {
            id: sentNoticeTimer
            interval: 5000
            onTriggered: sentNotice.close()
        }
    }

    Connections {
        target: typeof appController !== "undefined" ? appController : null
        ignoreUnknownSignals: true
        function onDocumentSent(name) {
            sentNotice.name = name
            sentNotice.open()
        }
    }

    AddTemplatesDialog {
        id: addTemplatesDialog
        tracker: form.tracker
    }

    AboutDialog {
        id: aboutDialog
        version: form.menu ? form.menu.appVersion : ""
    }

    CriticalTasksDialog {
        id: criticalTasksDialog
    }

    Dialog {
        id: logoutDialog
        objectName: "logoutDialog"
        anchors.centerIn: parent
        modal: true
        title: "Logout"
        standardButtons: Dialog.No | Dialog.Yes
        Label { text: "Are you sure you want to logout?" }
        onAccepted: form.menu.logoutMenuItemClicked()
    }

    PdfPasswordWindow {
        id: pdfPasswordWindow
        manager: form.menu ? form.menu.docActionsManager : null
    }

    // Files being opened or made into documents: the window stays usable.
    BusyIndicator {
        objectName: "documentCreationBusy"
        anchors.right: form.right
        anchors.bottom: form.bottom
        anchors.margins: 12
        z: 10
        running: form.menu && form.menu.docActionsManager ? form.menu.docActionsManager.working === true : false
        visible: running
    }

    Connections {
        target: form.menu
        ignoreUnknownSignals: true
        // Every file that was not added is named; messages arriving before
        // the message is answered join it.
        function onDocumentCreationFailed(message) {
            form.showError(message)
        }
        // No mail program took the feedback e-mail: where to write instead.
        function onFeedbackMailUnavailable(address) {
            Dialogs.openDialog(uploadInfoLoader, "qrc:/Controls/TLInfoDialog.qml",
                               { "title": "Feedback",
                                 "text": "No e-mail program could be opened. Please write to us at " + address + "." })
        }
        // The documents' upload entries: the dialog in upload mode.
        function onUploadToGoogleDrive() { remotePanel.start(0, true) }
        function onUploadToOneDrive() { remotePanel.start(1, true) }
        function onUploadToBox() { remotePanel.start(2, true) }
    }

    Loader {
        id: creationErrorLoader
        objectName: "creationErrorLoader"
    }

    Connections {
        target: creationErrorLoader.item
        ignoreUnknownSignals: true
        // Closed by whatever means: answered.
        function onOpenedChanged(opened) {
            if (!opened)
                form.errorsAnswered()
        }
    }
}
