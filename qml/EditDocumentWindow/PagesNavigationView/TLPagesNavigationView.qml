import QtQuick 2.15
import QtQuick.Controls 2.15
import com.tolvenard.app.controlls 1.0

// The page thumbnails at the window's side, following the current page; a click scrolls there.
// A thumbnail takes its page's image, scaled down, and whether the page holds a field of the
// signed-in user's (the mark in its corner) when it is made and each time the page reports
// ready (its fields loaded or changed) or has a new image. A thumbnail made while its page has
// no image yet asks for one, so every thumbnail in sight fills in without the page being shown.
ListView {
    id: pages
    objectName: "pagesNavigationView"

    property var docController: null

    clip: true
    spacing: 4
    // The pages once the PDF has opened (their sizes come from it).
    model: docController && docController.docModel && docController.isPDFValid ? docController.docModel.pageCount : 0
    currentIndex: docController ? docController.currentPageIndex : -1
    highlightFollowsCurrentItem: true
    ScrollBar.vertical: ScrollBar {}

    // Answers for any page of the open document (it loads no rows of its own).
    TLAnnotationListModel {
        id: fields
        controller: pages.docController
    }

    delegate: ItemDelegate {
        id: thumbnail
        objectName: "pageThumbnail"

        readonly property int pageIndex: index
        readonly property size pageSize: pages.docController ? pages.docController.pageSize(index) : Qt.size(0, 0)
        property bool hasMyFields: false
        // The drawer's width in pixels (known before the delegate is laid out).
        readonly property int imageWidth: Math.max(1, Math.ceil(pages.width - leftPadding - rightPadding - 2))

        // The page's image scaled down; false while the page has none.
        function refreshImage() {
            var image = pages.docController ? pages.docController.pageThumbnail(index, imageWidth) : null
            if (image)
                drawer.image = image
            return !!image
        }

        function refreshMark() {
            if (pages.docController)
                hasMyFields = fields.checkForMyAnnotations(index)
        }

        width: pages.width
        padding: 6
        highlighted: ListView.isCurrentItem
        onClicked: {
            if (pages.docController)
                pages.docController.goToPage(index)
        }
        Component.onCompleted: {
            refreshMark()
            if (!refreshImage() && pages.docController)
                pages.docController.requestThumbnail(index)
        }

        Connections {
            target: pages.docController
            ignoreUnknownSignals: true
            function onPageReady(pageIndex) {
                if (pageIndex !== thumbnail.pageIndex)
                    return
                thumbnail.refreshImage()
                thumbnail.refreshMark()
            }
            // A new image alone leaves the fields' mark as it is.
            function onImageChanged(pageIndex) {
                if (pageIndex === thumbnail.pageIndex)
                    thumbnail.refreshImage()
            }
        }

        contentItem: Column {
            spacing: 2

            Rectangle {
                width: parent.width
                height: thumbnail.pageSize.width > 0 ? Math.round(width * thumbnail.pageSize.height
                                                                  / thumbnail.pageSize.width) : width
                color: "white"
                border.color: thumbnail.highlighted ? "#3b82f6" : "#c8ccd1"

                TLImageDrawer {
                    id: drawer
                    objectName: "thumbnailImage"
                    anchors.fill: parent
                    anchors.margins: 1
                }

                // The page holds a field of the signed-in user's.
                Rectangle {
                    objectName: "myFieldsMarker"
                    visible: thumbnail.hasMyFields
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 3
                    width: 10
                    height: 10
                    radius: 5
                    color: "#f59e0b"
                    border.color: "white"
                }
            }

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: index + 1
                font.pixelSize: 11
            }
        }
    }
}
