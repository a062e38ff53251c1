import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0
import StartFolder 1.0

// The documents screen's menus over the controller and model of the table (ListsQmlMain.cpp): entries
// enabled by the selection's roles, the delete confirmation, the rename editor and the screen's error reports.
TestCase {
    id: testCase
    name: "Actions"
    when: windowShown

    readonly property int rows: 8
    property var win: null
    property var screen: null

    // The usage events the screen sends, as [category, action, label].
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
            property alias screen: loader.item
            width: 1000
            height: 800
            visible: true
            Loader {
                id: loader
                anchors.fill: parent
                source: "qrc:/Documents/DocumentsScreen.qml"
            }
        }
    }

    function child(parent, name) {
        var found = findChild(parent, name)
        verify(found !== null, "no " + name)
        return found
    }

    function cell(row) {
        var cells = child(screen, "documentsView").contentItem.children
        for (var i = 0; i < cells.length; ++i)
            if (cells[i].objectName === "documentCell" && cells[i].row === row)
                return cells[i]
        verify(false, "no cell for row " + row)
        return null
    }

    // Selects `selected` (control clicks) and right-clicks the last of them:
    // the screen's menu, open.
    function openMenu(selected) {
        if (selected.length > 1)
            for (var i = 0; i < selected.length; ++i)
                mouseClick(cell(selected[i]), 100, 100, Qt.LeftButton, Qt.ControlModifier)
        mouseClick(cell(selected[selected.length - 1]), 100, 100, Qt.RightButton)
        compare(abstractItemModel.selectedItemsCount, selected.length)
        var menu = screen.menu
        tryCompare(menu, "opened", true, TestTime.wait)
        return menu
    }

    // Chooses the menu's entry `name` with the mouse; the menu closes.
    function choose(menu, name) {
        var entry = child(menu, name)
        verify(entry.enabled, name + " is disabled")
        mouseClick(entry)
        tryCompare(menu, "visible", false, TestTime.wait)
    }

    function init() {
        documentsController.documentsType = 0
        documentsController.filterBySigningState = 0
        abstractItemModel.deselectAllDocuments()
        messageBoxes.clear()
        tryCompare(abstractItemModel, "count", rows, TestTime.wait)
        win = host.createObject(null)
        screen = win.screen
        verify(screen !== null, "the screen did not load")
        tryVerify(function() {
            var cells = child(screen, "documentsView").contentItem.children
            var named = 0
            for (var i = 0; i < cells.length; ++i)
                if (cells[i].objectName === "documentCell" && cells[i].row >= 0
                        && findChild(cells[i], "documentName").text !== "")
                    ++named
            return named === rows
        }, TestTime.wait, "rows not shown")
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        if (screen && screen.menu.visible)
            screen.menu.close()
        documentsController.controlPressed(false)
        documentsController.shiftPressed(false)
        if (win)
            win.destroy()
        win = null
        screen = null
    }

    // Rows: 0 Alpha draft, 3 Delta completed, 4 Echo archived, 5 Foxtrot template. `enabled` null: the
    // menu has no such entry.
    function test_menuEntries_data() {
        return [
            { tag: "draft: rename", type: 0, selected: [0], menu: "actionsMenu", entry: "menuRename", enabled: true },
            { tag: "draft: export", type: 0, selected: [0], menu: "actionsMenu", entry: "menuExport", enabled: true },
            { tag: "draft: upload", type: 0, selected: [0], menu: "actionsMenu", entry: "menuBox", enabled: true },
            { tag: "draft: open", type: 0, selected: [0], menu: "actionsMenu", entry: "menuOpen", enabled: true },
            { tag: "completed: rename", type: 0, selected: [3], menu: "actionsMenu", entry: "menuRename",
              enabled: false },
            { tag: "two selected: open", type: 0, selected: [0, 3], menu: "actionsMenu", entry: "menuOpen",
              enabled: false },
            { tag: "two selected: rename", type: 0, selected: [0, 3], menu: "actionsMenu", entry: "menuRename",
              enabled: false },
            { tag: "template: rename", type: 1, selected: [5], menu: "templateActionsMenu", entry: "menuRename",
              enabled: true },
            { tag: "template: no export", type: 1, selected: [5], menu: "templateActionsMenu", entry: "menuExport",
              enabled: null },
            { tag: "template: delete", type: 1, selected: [5], menu: "templateActionsMenu", entry: "menuDelete",
              enabled: false },
            { tag: "template: use", type: 1, selected: [5], menu: "templateActionsMenu", entry: "menuUse",
              enabled: true },
            { tag: "archived: export", type: 2, selected: [4], menu: "archiveActionsMenu", entry: "menuExport",
              enabled: true },
            { tag: "archived: no rename", type: 2, selected: [4], menu: "archiveActionsMenu", entry: "menuRename",
              enabled: null },
            { tag: "archived: delete", type: 2, selected: [4], menu: "archiveActionsMenu", entry: "menuDelete",
              enabled: false },
            { tag: "completed: delete", type: 0, selected: [3], menu: "actionsMenu", entry: "menuDelete",
              enabled: true },
            { tag: "draft: send by e-mail", type: 0, selected: [0], menu: "actionsMenu", entry: "menuSend",
              enabled: false }
        ]
    }

    // A right click opens the screen kind's menu; each entry follows the selection's roles as they are
    // when it opens.
    function test_menuEntries(data) {
        documentsController.documentsType = data.type
        var menu = openMenu(data.selected)
        compare(menu.objectName, data.menu)
        var entry = findChild(menu, data.entry)
        if (data.enabled === null) {
            compare(entry, null)
            return
        }
        verify(entry !== null, "no " + data.entry)
        compare(entry.enabled, data.enabled)
    }

    // Delete asks first: No calls nothing and keeps the rows; Yes deletes the selection.
    function test_deleteCancelled() {
        var confirmation = child(screen, "deleteConfirmation")
        var before = tableSource.actions()
        choose(openMenu([0]), "menuDelete")
        tryCompare(confirmation, "opened", true, TestTime.wait)
        mouseClick(confirmation.standardButton(Dialog.No))
        tryCompare(confirmation, "visible", false, TestTime.wait)
        compare(tableSource.actions(), before)
        compare(abstractItemModel.count, rows)

        choose(openMenu([0]), "menuDelete")
        tryCompare(confirmation, "opened", true, TestTime.wait)
        mouseClick(confirmation.standardButton(Dialog.Yes))
        tryCompare(confirmation, "visible", false, TestTime.wait)
        compare(tableSource.actions(), before + 1)
        // The table's kernel has no such document: the removal is refused and the row returns.
        tryCompare(abstractItemModel, "count", rows, TestTime.wait)
    }

    // Making a template of a document sends its usage event once.
    function test_makeTemplateEvent() {
        tracker.events = []
        screen.tracker = tracker
        choose(openMenu([0]), "menuMakeTemplate")
        compare(tracker.events, [["UI_event", "Documents - save as template",
                                  "On document menu 'Save as Template' was pushed"]])
    }

    // The export's folder choice opens in the user's Documents folder, or at home.
    function test_exportStartsInDocuments() {
        var dialog = child(screen, "exportFolderDialog")
        var expected = StartFolder.url
        verify(String(expected).indexOf("file://") === 0, "start " + expected)
        dialog.open()
        tryCompare(dialog, "visible", true, TestTime.wait)
        compare(String(dialog.folder), String(expected))
        dialog.close()
        tryCompare(dialog, "visible", false, TestTime.wait)
    }

    // A finished export tells where the file went.
    function test_exportTold() {
        documentsController.exported("Q", "/home/u/Documents/Q(1).pdf")
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Export finished")
        compare(messageBoxes.lastText, "\"Q\" was exported to /home/u/Documents/Q(1).pdf")
    }

    function test_renameEditor_data() {
        return [
            { tag: "Escape keeps the name", key: Qt.Key_Escape, calls: 0 },
            { tag: "Enter renames", key: Qt.Key_Return, calls: 1 }
        ]
    }

    // Rename shows the editor over the name with the name, focused; Escape hides it without a call,
    // Enter hides it and renames once (losing the focus then adds nothing).
    function test_renameEditor(data) {
        var shown = cell(0)
        choose(openMenu([0]), "menuRename")
        var field = child(shown, "renameField")
        tryCompare(field, "visible", true, TestTime.wait)
        compare(field.text, "Alpha")
        tryCompare(field, "activeFocus", true, TestTime.wait)
        verify(!child(shown, "documentName").visible)
        var before = tableSource.actions()
        keyClick(Qt.Key_B)
        compare(field.text, "b")
        keyClick(data.key)
        verify(!field.visible)
        verify(child(shown, "documentName").visible)
        compare(tableSource.actions(), before + data.calls)
        mouseClick(cell(3), 100, 100)
        compare(tableSource.actions(), before + data.calls)
    }

    function test_errorReports_data() {
        return [
            { tag: "export failed", report: function() { documentsController.exportFailed("Q") },
              text: "Export of \"Q\" failed." },
            { tag: "export unavailable",
              report: function() { documentsController.exportFailed("Q", "the PDF part could not be loaded") },
              text: "Export of \"Q\" failed: the PDF part could not be loaded." },
            { tag: "no connection", report: function() { documentsController.showInternetError() },
              text: "No internet connection." }
        ]
    }

    // The controller's failure signals show the error dialog with their text, once each.
    function test_errorReports(data) {
        data.report()
        tryCompare(messageBoxes, "count", 1, TestTime.wait)
        compare(messageBoxes.lastTitle, "Error!")
        compare(messageBoxes.lastText, data.text)
        data.report()
        tryCompare(messageBoxes, "count", 2, TestTime.wait)
        compare(messageBoxes.lastText, data.text)
    }
}
