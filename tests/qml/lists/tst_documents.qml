import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0
import DocumentsController 1.0

// The documents screen over the controller and model of a table of eight
// rows (ListsQmlMain.cpp): clicks with and without modifiers, the right
// click, the rubber band, the filter view and what a cell shows.
TestCase {
    id: testCase
    name: "Documents"
    when: windowShown

    readonly property int rows: 8
    property var win: null
    property var screen: null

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

    function grid() {
        return child(screen, "documentsView")
    }

    // The delegate showing `row`, or null.
    function cellAt(row) {
        var cells = grid().contentItem.children
        for (var i = 0; i < cells.length; ++i)
            if (cells[i].objectName === "documentCell" && cells[i].row === row)
                return cells[i]
        return null
    }

    function cell(row) {
        var found = cellAt(row)
        verify(found !== null, "no cell for row " + row)
        return found
    }

    function selectedRows() {
        var selected = []
        for (var i = 0; i < rows; ++i)
            if (abstractItemModel.isDocumentSelected(i))
                selected.push(i)
        return selected
    }

    // The model's selection and every cell's frame agree with `rowsWanted`.
    function checkSelection(rowsWanted) {
        compare(selectedRows(), rowsWanted)
        compare(abstractItemModel.selectedItemsCount, rowsWanted.length)
        for (var i = 0; i < rows; ++i) {
            var frame = child(cell(i), "cellFrame")
            var width = rowsWanted.indexOf(i) >= 0 ? 2 : 1
            tryVerify(function() { return frame.border.width === width }, TestTime.wait, "frame of row " + i)
        }
    }

    function clickCell(row, modifiers, button) {
        mouseClick(cell(row), 100, 100, button === undefined ? Qt.LeftButton : button,
                   modifiers === undefined ? Qt.NoModifier : modifiers)
    }

    function init() {
        documentsController.documentsType = 0
        documentsController.filterBySigningState = 0
        abstractItemModel.deselectAllDocuments()
        tryCompare(abstractItemModel, "count", rows, TestTime.wait)
        win = host.createObject(null)
        screen = win.screen
        verify(screen !== null, "the screen did not load")
        // Every row shown and read.
        tryVerify(function() {
            for (var i = 0; i < rows; ++i) {
                var shown = cellAt(i)
                if (shown === null || findChild(shown, "documentName").text === "")
                    return false
            }
            return true
        }, TestTime.wait, "rows not shown")
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        documentsController.shiftPressed(false)
        documentsController.controlPressed(false)
        if (win)
            win.destroy()
        win = null
        screen = null
    }

    function test_clicks_data() {
        var ctrl = Qt.ControlModifier
        return [
            { tag: "plain clicks", clicks: [{ row: 1 }, { row: 3 }], selected: [3] },
            { tag: "control clicks", clicks: [{ row: 1, mods: ctrl }, { row: 3, mods: ctrl }], selected: [1, 3] },
            { tag: "control on a selected row", clicks: [{ row: 1, mods: ctrl }, { row: 3, mods: ctrl },
                                                          { row: 1, mods: ctrl }], selected: [3] },
            { tag: "control after plain", clicks: [{ row: 6 }, { row: 2, mods: ctrl }], selected: [2, 6] },
            { tag: "shift range", clicks: [{ row: 1 }, { row: 4, mods: Qt.ShiftModifier }], selected: [1, 2, 3, 4] },
            { tag: "shift range backwards", clicks: [{ row: 5 }, { row: 2, mods: Qt.ShiftModifier }],
              selected: [2, 3, 4, 5] },
            { tag: "shift held (key flag)", clicks: [{ row: 1 }, { row: 4, shiftKey: true }], selected: [1, 2, 3, 4] },
            { tag: "control held (key flag)", clicks: [{ row: 1 }, { row: 4, controlKey: true }], selected: [1, 4] }
        ]
    }

    // Clicks select as in a file manager; selecting reads no row again.
    function test_clicks(data) {
        var readsBefore = tableSource.reads()
        for (var i = 0; i < data.clicks.length; ++i) {
            var click = data.clicks[i]
            documentsController.shiftPressed(click.shiftKey === true)
            documentsController.controlPressed(click.controlKey === true)
            clickCell(click.row, click.mods)
        }
        checkSelection(data.selected)
        compare(tableSource.reads(), readsBefore)
    }

    function test_rightClick_data() {
        return [
            { tag: "on an unselected row", before: [1, 2], at: 5, selected: [5] },
            { tag: "on a selected row", before: [1, 2], at: 2, selected: [1, 2] }
        ]
    }

    // A right click on an unselected row selects only it; on a selected row
    // the selection stays (the context menu acts on it).
    function test_rightClick(data) {
        for (var i = 0; i < data.before.length; ++i)
            clickCell(data.before[i], Qt.ControlModifier)
        checkSelection(data.before)
        clickCell(data.at, Qt.NoModifier, Qt.RightButton)
        checkSelection(data.selected)
    }

    // A drag from empty space selects the cells the band touches (the old
    // selection goes); cells the band leaves again are deselected.
    function test_rubberBand() {
        clickCell(7)
        checkSelection([7])
        var area = child(screen, "rubberBandArea")
        var band = child(screen, "rubberBand")
        var first = cell(0)
        var origin = first.mapToItem(area, 0, 0)
        var pitch = grid().cellWidth
        // Right of the last column, in the first row: no cell there.
        var startX = origin.x + 4 * pitch + 40
        var startY = origin.y + 30
        verify(startX < area.width, "no empty space right of the grid")
        mousePress(area, startX, startY)
        checkSelection([])
        mouseMove(area, origin.x + pitch + 100, origin.y + 150, -1, Qt.LeftButton)
        verify(band.visible)
        checkSelection([1, 2, 3])
        mouseMove(area, origin.x + 2 * pitch + 100, origin.y + 150, -1, Qt.LeftButton)
        checkSelection([2, 3])
        mouseRelease(area, origin.x + 2 * pitch + 100, origin.y + 150)
        verify(!band.visible)
        checkSelection([2, 3])
    }

    // The filter buttons set the controller's filter, which queries again and
    // clears the selection; the view is shown on the documents screen only.
    function test_filterView() {
        clickCell(1, Qt.ControlModifier)
        clickCell(2, Qt.ControlModifier)
        checkSelection([1, 2])
        var findsBefore = tableSource.finds()
        var all = child(screen, "filterAll")
        var mine = child(screen, "filterWaitingForMe")
        verify(all.checked)
        verify(!mine.checked)
        mouseClick(mine)
        compare(documentsController.filterBySigningState, 1)
        verify(mine.checked)
        verify(!all.checked)
        verify(!child(screen, "filterWaitingForOthers").checked)
        compare(abstractItemModel.selectedItemsCount, 0)
        tryVerify(function() { return tableSource.finds() > findsBefore }, TestTime.wait, "no query after the filter change")
        var view = child(screen, "documentsFilterView")
        verify(view.visible)
        documentsController.documentsType = 1
        verify(!view.visible)
    }

    // The empty screen names what it lists: templates on the templates screen.
    function test_emptyText() {
        var label = child(screen, "noDocumentsLabel")
        compare(label.text, "No documents")
        documentsController.documentsType = DocumentType.Templates
        compare(label.text, "No templates")
    }

    function test_cellValues_data() {
        var icons = "qrc:/Images/statusIcon"
        return [
            { tag: "draft", row: 0, name: "Alpha", date: "5 March 2024", state: "Draft", icon: icons + "Draft",
              unread: false, preview: "qrc:/Images/docPlaceholder.svg", download: true, progress: false,
              repair: false },
            { tag: "waiting for me, unread", row: 1, name: "Bravo", date: "6 March 2024", state: "Waiting for me",
              icon: icons + "Waiting", unread: true, preview: "qrc:/Images/docPlaceholder.svg", download: true,
              progress: false, repair: false },
            { tag: "waiting, local", row: 2, name: "Charlie", date: "7 March 2024", state: "Waiting",
              icon: icons + "Waiting", unread: false, preview: "qrc:/Images/docPlaceholder.svg", download: false,
              progress: false, repair: false },
            { tag: "sending, downloading", row: 6, name: "Golf", date: "11 March 2024", state: "Sending",
              icon: icons + "Processing", unread: false, preview: "qrc:/Images/docPlaceholder.svg", download: true,
              progress: true, repair: false },
            { tag: "failed, with preview", row: 7, name: "Hotel", date: "12 March 2024", state: "Draft",
              icon: icons + "Failed", unread: false, preview: "file://" + tableSource.preview(), download: true,
              progress: false, repair: true }
        ]
    }

    // A cell shows its row's name, date (UTC), state text and icon (the
    // icon loads from its extension-less resource name), unread mark,
    // preview or placeholder, and the download, progress and repair items
    // by the row's transfer state.
    function test_cellValues(data) {
        var shown = cell(data.row)
        compare(child(shown, "documentName").text, data.name)
        compare(child(shown, "documentDate").text, data.date)
        compare(child(shown, "documentState").text, data.state)
        var icon = child(shown, "stateIcon")
        compare(icon.source.toString(), data.icon)
        tryCompare(icon, "status", Image.Ready, TestTime.wait, "icon did not load")
        compare(child(shown, "unreadMark").visible, data.unread)
        var preview = child(shown, "previewImage")
        compare(preview.source.toString(), data.preview)
        verify(data.preview !== "file://", "no preview file")
        tryCompare(preview, "status", Image.Ready, TestTime.wait, "preview or placeholder did not load")
        compare(child(shown, "downloadButton").visible, data.download)
        var progress = child(shown, "downloadProgress")
        compare(progress.visible, data.progress)
        if (data.progress)
            compare(progress.value, 0.4)
        compare(child(shown, "repairButton").visible, data.repair)
    }
}
