import QtQuick 2.15
import QtQuick.Controls 2.15

// The page numbers at the window's side, following the current page; a click scrolls there.
ListView {
    id: pages
    objectName: "pagesNavigationView"

    property var docController: null

    clip: true
    spacing: 4
    model: docController && docController.docModel ? docController.docModel.pageCount : 0
    currentIndex: docController ? docController.currentPageIndex : -1
    highlightFollowsCurrentItem: true
    ScrollBar.vertical: ScrollBar {}

    delegate: ItemDelegate {
        width: pages.width
        text: index + 1
        highlighted: ListView.isCurrentItem
        onClicked: {
            if (pages.docController)
                pages.docController.goToPage(index)
        }
    }
}
