import QtQuick 2.15
import QtQuick.Controls 2.15

// The grid of document cells with rubber-band selection: a drag that starts
// on empty space draws a band and selects the cells it touches; cells the
// band leaves again are deselected when this drag selected them. A press
// without control clears the selection first. Dragging draws the band, so
// the grid scrolls by wheel and scroll bar only. A cell's context menu
// request comes out as menuRequested with the cell.
Item {
    id: root

    property QtObject controller: null
    property QtObject listModel: null
    readonly property alias count: grid.count
    readonly property alias view: grid

    signal menuRequested(var cell, real x, real y)

    MouseArea {
        id: bandArea
        objectName: "rubberBandArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton

        // The band's corners in content coordinates, so that it stays with
        // the cells when the grid scrolls.
        property point start
        property point end
        property bool dragging: false
        // Rows this drag selected, by row number.
        property var dragSelected: ({})

        function contentPoint(x, y) {
            return mapToItem(grid.contentItem, x, y)
        }

        function bandRect() {
            return Qt.rect(Math.min(start.x, end.x), Math.min(start.y, end.y),
                           Math.abs(end.x - start.x), Math.abs(end.y - start.y))
        }

        function updateSelection() {
            if (!root.listModel)
                return
            var band = bandRect()
            var cells = grid.contentItem.children
            for (var i = 0; i < cells.length; ++i) {
                var cell = cells[i]
                if (cell.row === undefined || cell.row < 0 || !cell.visible)
                    continue
                var hit = root.listModel.isRectsIntersected(band, Qt.rect(cell.x, cell.y, cell.width, cell.height))
                if (hit && !root.listModel.isDocumentSelected(cell.row)) {
                    root.listModel.selectDocument(cell.row)
                    dragSelected[cell.row] = true
                } else if (!hit && dragSelected[cell.row]) {
                    root.listModel.deselectDocument(cell.row)
                    delete dragSelected[cell.row]
                }
            }
        }

        onPressed: {
            var control = (mouse.modifiers & Qt.ControlModifier)
                          || (root.controller !== null && root.controller.isControlPressed())
            if (!control && root.listModel)
                root.listModel.deselectAllDocuments()
            start = contentPoint(mouse.x, mouse.y)
            end = start
            dragSelected = {}
            dragging = true
        }
        onPositionChanged: {
            if (!dragging)
                return
            end = contentPoint(mouse.x, mouse.y)
            updateSelection()
        }
        onReleased: dragging = false
        onCanceled: dragging = false
        onWheel: {
            var top = grid.originY
            var bottom = Math.max(top, grid.originY + grid.contentHeight - grid.height)
            grid.contentY = Math.max(top, Math.min(bottom, grid.contentY - wheel.angleDelta.y))
        }
    }

    GridView {
        id: grid
        objectName: "documentsView"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.topMargin: 16
        clip: true
        interactive: false
        cellWidth: 220
        cellHeight: 300
        model: root.listModel
        delegate: Cell {
            id: delegateCell
            controller: root.controller
            listModel: root.listModel
            onMenuRequested: root.menuRequested(delegateCell, x, y)
        }
        ScrollBar.vertical: ScrollBar {}
    }

    Rectangle {
        objectName: "rubberBand"
        visible: bandArea.dragging && width > 0 && height > 0
        readonly property rect band: bandArea.bandRect()
        readonly property point origin: grid.contentItem.mapToItem(root, band.x, band.y)
        x: origin.x
        y: origin.y
        width: band.width
        height: band.height
        color: "#302980cc"
        border.color: "#2980cc"
    }
}
