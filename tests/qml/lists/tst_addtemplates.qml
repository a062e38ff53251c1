import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0

// The add-templates dialog over a real controller on the table (ListsQmlMain.cpp): apply follows the
// selection, the download prompt asks for the download.
TestCase {
    id: testCase
    name: "AddTemplates"
    when: windowShown

    readonly property int rows: 8
    property var win: null
    property var dialog: null

    // The usage events the dialog sends, as [category, action, label].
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
            height: 800
            visible: true
        }
    }

    function child(parent, name) {
        var found = findChild(parent, name)
        verify(found !== null, "no " + name)
        return found
    }

    function cellAt(row) {
        var cells = child(dialog, "addTemplatesList").contentItem.children
        for (var i = 0; i < cells.length; ++i)
            if (cells[i].objectName === "addTemplatesCell" && cells[i].row === row)
                return cells[i]
        return null
    }

    function cell(row) {
        var found = cellAt(row)
        verify(found !== null, "no cell for row " + row)
        return found
    }

    // As the templates screen's add button: the controller lists, then the dialog opens.
    function init() {
        win = host.createObject(null)
        var component = Qt.createComponent("qrc:/AddTemplates/AddTemplatesDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        dialog = component.createObject(win.contentItem)
        verify(dialog !== null)
        addTemplatesController.onOpenedAddTemplatesDialog()
        dialog.open()
        tryCompare(dialog, "opened", true, TestTime.wait)
        tryVerify(function() {
            for (var i = 0; i < rows; ++i) {
                var shown = cellAt(i)
                if (shown === null || findChild(shown, "addTemplatesName").text === "")
                    return false
            }
            return true
        }, TestTime.wait, "rows not shown")
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        if (dialog)
            dialog.close()
        if (win)
            win.destroy()
        win = null
        dialog = null
    }

    // Apply is enabled only while something is selected; a click on a document whose PDF is not here
    // selects nothing. Rows 2 and 5 are local, row 0 is not.
    function test_addTemplatesApply() {
        var apply = child(dialog, "addTemplatesApplyButton")
        compare(addTemplatesItemModel.selectedItemsCount, 0)
        verify(!apply.enabled)
        mouseClick(cell(2), 40, 40)
        compare(addTemplatesItemModel.selectedItemsCount, 1)
        verify(apply.enabled)
        mouseClick(cell(5), 40, 40, Qt.LeftButton, Qt.ControlModifier)
        compare(addTemplatesItemModel.selectedItemsCount, 2)
        mouseClick(cell(2), 40, 40, Qt.LeftButton, Qt.ControlModifier)
        mouseClick(cell(5), 40, 40, Qt.LeftButton, Qt.ControlModifier)
        compare(addTemplatesItemModel.selectedItemsCount, 0)
        verify(!apply.enabled)
        mouseClick(cell(0), 40, 40, Qt.LeftButton, Qt.ControlModifier)
        compare(addTemplatesItemModel.selectedItemsCount, 0)
        verify(!apply.enabled)
        tryCompare(child(dialog, "downloadPrompt"), "opened", true, TestTime.wait)
    }

    // Escape leaves the dialog as its Cancel does.
    function test_escape() {
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false, TestTime.wait)
    }

    // Each template the dialog made sends its usage event; a failed one sends none.
    function test_addTemplateEvent() {
        tracker.events = []
        dialog.tracker = tracker
        addTemplatesController.templateAddedWithError()
        addTemplatesController.templateAddedSuccessfully()
        compare(tracker.events, [["UI_event", "Add template", "New template was added by 'add template dialog'"]])
    }

    function test_downloadPrompt_data() {
        return [
            { tag: "download button, Yes", click: "button", answer: Dialog.Yes, fetches: 1 },
            { tag: "download button, No", click: "button", answer: Dialog.No, fetches: 0 },
            { tag: "click on the cell, Yes", click: "cell", answer: Dialog.Yes, fetches: 1 }
        ]
    }

    // A document whose PDF is not here (row 0) shows the download button; it, or a click on the
    // document, asks "Document must be downloaded first. Proceed?"; Yes asks the controller for the
    // download, No does not. Local documents (row 2) and one downloading (row 6) show no button.
    function test_downloadPrompt(data) {
        verify(!child(cell(2), "addTemplatesDownloadButton").visible)
        verify(!child(cell(6), "addTemplatesDownloadButton").visible)
        var button = child(cell(0), "addTemplatesDownloadButton")
        verify(button.visible)
        var prompt = child(dialog, "downloadPrompt")
        var before = tableSource.fetches()
        if (data.click === "button")
            mouseClick(button)
        else
            mouseClick(cell(0), 40, 40)
        tryCompare(prompt, "opened", true, TestTime.wait)
        verify(findChild(prompt, "downloadQuestion").text === "Document must be downloaded first. Proceed?")
        mouseClick(prompt.standardButton(data.answer))
        tryCompare(prompt, "visible", false, TestTime.wait)
        compare(tableSource.fetches(), before + data.fetches)
        compare(addTemplatesItemModel.selectedItemsCount, 0)
    }
}
