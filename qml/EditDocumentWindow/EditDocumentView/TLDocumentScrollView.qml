import QtQuick 2.15
import QtQuick.Controls 2.15
import "Page"

// The pages of the open document, one slot each, scaled by the document scale. Only the pages
// near the viewport exist (one page height of cache on either side). Positions are reported
// to the controller in document points: the viewport as the content rectangle divided by the
// scale and each page's top-left corner the same way.
ListView {
    id: list
    objectName: "documentScrollView"

    property var docController: null
    readonly property real documentScale: docController ? docController.documentScale : 1.0
    readonly property real firstPageHeight: docController && count > 0 ? docController.pageSize(0).height : 0

    // A field frame asked for its context menu.
    signal fieldContextMenuRequested(var frame)
    // A field frame was double-clicked.
    signal fieldEditRequested(var frame)

    // To the page of the next field to fill (sign-help, or the lead of the welcome's Start); its
    // frame, once there, asks to be shown (showFrame). Also what the hint's button does.
    function leadToNext() {
        if (!docController || docController.nextAnnotationId === "")
            return
        var id = docController.nextAnnotationId
        var page = docController.annotationPage(id)
        if (page < 0 || page >= count)
            return
        positionViewAtIndex(page, ListView.Beginning)
        var frame = docController.nextAnnotation
        if (frame && frame.annotationId === id)
            Qt.callLater(showFrame, frame)
    }

    // Scrolls so that `frame` (a field frame on a page) is in the middle of the view, as far as
    // the document allows.
    function showFrame(frame) {
        if (!frame)
            return
        var at = frame.mapToItem(contentItem, 0, 0)
        var w = frame.width * documentScale
        var h = frame.height * documentScale
        contentY = Math.max(originY, Math.min(at.y - (height - h) / 2, originY + contentHeight - height))
        if (contentWidth > width)
            contentX = Math.max(originX, Math.min(at.x - (width - w) / 2, originX + contentWidth - width))
    }

    function updateViewport() {
        if (!docController || documentScale <= 0)
            return
        docController.viewportRect = Qt.rect(contentX / documentScale, contentY / documentScale,
                                             width / documentScale, height / documentScale)
        var index = indexAt(contentX + width / 2, contentY + height / 2)
        if (index < 0)
            index = indexAt(contentX + width / 2, contentY + height / 2 + spacing)
        if (index >= 0)
            docController.currentPageIndex = index
    }

    clip: true
    spacing: 12
    reuseItems: false
    cacheBuffer: Math.max(0, Math.round(firstPageHeight * documentScale))
    // The pages once the PDF has opened (their sizes come from it).
    model: docController && docController.docModel && docController.isPDFValid ? docController.docModel.pageCount : 0
    contentWidth: Math.max(width, (docController ? docController.documentWidth : 0) * documentScale)
    flickableDirection: Flickable.AutoFlickIfNeeded
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}
    ScrollBar.horizontal: ScrollBar {}

    onContentXChanged: updateViewport()
    onContentYChanged: updateViewport()
    onWidthChanged: updateViewport()
    onHeightChanged: updateViewport()
    onDocumentScaleChanged: updateViewport()
    onCountChanged: {
        updateViewport()
        Qt.callLater(leadToNext)
    }

    Connections {
        target: list.docController
        ignoreUnknownSignals: true
        function onUpdateScrollPosition(pageIndex) {
            list.positionViewAtIndex(pageIndex, ListView.Beginning)
        }
        function onNextAnnotationIdChanged() { Qt.callLater(list.leadToNext) }
        function onIsSignHelpModeChanged() { Qt.callLater(list.leadToNext) }
        function onLeadToNextRequested() { Qt.callLater(list.leadToNext) }
    }

    delegate: Item {
        id: slot

        readonly property size pageSize: list.docController ? list.docController.pageSize(index) : Qt.size(0, 0)
        readonly property real pageX: Math.max(0, (list.contentWidth - pageSize.width * list.documentScale) / 2)
        readonly property bool isVisible: y + height > list.contentY && y < list.contentY + list.height
        readonly property bool isActive: loader.status === Loader.Ready

        width: list.contentWidth
        height: Math.max(0, pageSize.height * list.documentScale) + list.spacing

        onIsVisibleChanged: {
            if (isVisible && isActive && list.docController)
                list.docController.setPageVisualizationIndex(index)
        }

        Connections {
            target: list.docController
            ignoreUnknownSignals: true
            // A new scale: the shown pages render again at it.
            function onDocumentScaleChanged() {
                if (slot.isActive && slot.isVisible)
                    list.docController.setPageActivationIndex(index)
            }
        }

        Loader {
            id: loader
            x: slot.pageX
            sourceComponent: Component {
                TLDocumentPage {
                    controller: list.docController
                    pageIndex: index
                    documentScale: list.documentScale
                    isActive: slot.isActive
                    isVisible: slot.isVisible
                    scrollPoint: Qt.point(Math.round(slot.pageX / list.documentScale),
                                          Math.round(slot.y / list.documentScale))
                    onFieldContextMenuRequested: function (frame) {
                        list.fieldContextMenuRequested(frame)
                    }
                    onLeadRequested: function (frame) {
                        Qt.callLater(list.showFrame, frame)
                    }
                    onFieldEditRequested: function (frame) {
                        list.fieldEditRequested(frame)
                    }
                }
            }
            onLoaded: {
                if (list.docController)
                    list.docController.setPageActivationIndex(index)
            }
        }
    }
}
