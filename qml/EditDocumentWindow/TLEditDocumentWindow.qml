import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "DocumentTitleBar"
import "EditDocumentView"
import "PageStatusBar"
import "PagesNavigationView"

// The editor window of the open document. Its close path (the window's own close, the title
// bar's Close, or the controller's closedWindow) closes what the window opened, closes the
// window, then asks the application controller once to close the document. While a print runs,
// the window's own close and the title bar's Close ask first; closing the document stops the
// print. The controller's closedWindow does not ask: the document is gone.
ApplicationWindow {
    id: editor
    objectName: "editorWindow"

    // The application controller drops the document's controller before this window.
    readonly property var docController: appController ? appController.docController : null
    property bool closingDocument: false
    readonly property bool printing: docController !== null && docController.isDocumentPrinting

    // `windowClosing`: called from the window's own close, which closes it anyway.
    function closeEditor(windowClosing) {
        if (closingDocument)
            return
        closingDocument = true
        editView.closeSubWindows()
        if (!windowClosing)
            editor.close()
        appController.closeDocument()
    }

    // The title bar's Close: asks first while printing.
    function requestClose() {
        if (printing)
            closeWhilePrintingDialog.open()
        else
            closeEditor(false)
    }

    title: docController && docController.docModel ? docController.docModel.name : ""
    visible: true
    width: 1240
    height: 760

    onClosing: function(close) {
        if (!closingDocument && printing) {
            close.accepted = false
            closeWhilePrintingDialog.open()
            return
        }
        closeEditor(true)
    }

    Connections {
        target: editor.docController
        ignoreUnknownSignals: true
        function onClosedWindow() { editor.closeEditor(false) }
    }

    header: TLDocumentTitleBar {
        docController: editor.docController
        onCloseRequested: editor.requestClose()
    }

    footer: TLPageStatusBar {
        docController: editor.docController
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        TLPagesNavigationView {
            Layout.fillHeight: true
            Layout.preferredWidth: 72
            docController: editor.docController
        }
        TLEditDocumentView {
            id: editView
            Layout.fillWidth: true
            Layout.fillHeight: true
            docController: editor.docController
        }
        StepPanel {
            id: stepPanel
            Layout.fillHeight: true
            Layout.preferredWidth: 320
            docModel: editor.docController ? editor.docController.docModel : null
        }
    }

    Dialog {
        id: closeWhilePrintingDialog
        objectName: "closeWhilePrintingDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Printing")
        standardButtons: Dialog.Yes | Dialog.No
        // The document's controller goes with the document; it stops the print first.
        onAccepted: editor.closeEditor(false)

        Label {
            objectName: "closeWhilePrintingText"
            text: qsTr("The document is still printing. Stop printing and close it?")
        }
    }
}
