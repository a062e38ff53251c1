import QtQuick 2.15
import QtQuick.Controls 2.15

// "Page n of N" for the page at the centre of the viewport, and the progress of a print.
Pane {
    id: status

    property var docController: null
    readonly property bool printing: docController !== null && docController.isDocumentPrinting
    readonly property int printingPage: docController ? docController.currentPrintingPageNumber : 0
    readonly property int pageCount: docController && docController.docModel ? docController.docModel.pageCount : 0
    // Off while the document's pages cannot be shown.
    property bool pageStatusShown: true

    padding: 4

    Row {
        anchors.centerIn: parent
        spacing: 16

        Label {
            objectName: "pageStatus"
            visible: status.pageStatusShown
            text: status.pageCount > 0
                  ? qsTr("Page %1 of %2").arg(status.docController.currentPageIndex + 1).arg(status.pageCount)
                  : ""
        }
        // The page being printed; before the first one, the export and the printer's set-up.
        Label {
            objectName: "printStatusText"
            visible: status.printing
            text: status.printingPage > 0 ? qsTr("Printing page %1").arg(status.printingPage)
                                          : qsTr("Prepare printer...")
        }
    }
}
