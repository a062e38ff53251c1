import QtQuick 2.15
import QtQuick.Controls 2.15

// "Page n of N" for the page at the centre of the viewport.
Pane {
    id: status

    property var docController: null
    readonly property int pageCount: docController && docController.docModel ? docController.docModel.pageCount : 0

    padding: 4

    Label {
        objectName: "pageStatus"
        anchors.centerIn: parent
        text: status.pageCount > 0
              ? qsTr("Page %1 of %2").arg(status.docController.currentPageIndex + 1).arg(status.pageCount)
              : ""
    }
}
