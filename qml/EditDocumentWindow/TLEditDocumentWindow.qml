import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import Qt.labs.settings 1.0
import analytics 0.1
import com.tolvenard.app.controlls 1.0
import "../DocumentInfoMenu"
import "DocumentTitleBar"
import "EditDocumentView"
import "PageStatusBar"
import "PagesNavigationView"

// The editor window of the open document. Its close path (the window's own close, the title
// bar's Close, or the controller's closedWindow) closes what the window opened, closes the
// window, then asks the application controller once to close the document. While a print runs,
// the window's own close and the title bar's Close ask first; closing the document stops the
// print. The controller's closedWindow does not ask: the document is gone.
//
// The step menu stands at the right-hand edge. Its alerts before a send open here, each from
// the event loop (never inside the menu's own call): a warning about fields nobody fills, whose
// Yes sends anyway, and an error. A document sent closes the editor.
ApplicationWindow {
    id: editor
    objectName: "editorWindow"

    // The application controller drops the document's controller before this window.
    readonly property var docController: appController ? appController.docController : null
    readonly property var infoController: appController && appController.infoController ? appController.infoController
                                                                                       : null
    property bool closingDocument: false
    readonly property bool printing: docController !== null && docController.isDocumentPrinting

    // `windowClosing`: called from the window's own close, which closes it anyway.
    function closeEditor(windowClosing) {
        if (closingDocument)
            return
        closingDocument = true
        rememberGeometry()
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
        function onPrintFailed(text) {
            printError.text = text
            printError.openLater()
        }
        function onPrintFinished(text) {
            printDone.text = text
            printDone.openLater()
        }
    }

    Connections {
        target: editor.infoController
        ignoreUnknownSignals: true
        function onShowSendWarningAlert(reason) {
            sendWarning.text = reason
            Qt.callLater(sendWarning.open)
        }
        function onShowErrorAlert(reason) {
            sendError.text = reason
            Qt.callLater(sendError.open)
        }
    }

    // The window's place and size, kept at the top level of the settings record. They are
    // taken while the window still shows: a closed window no longer has them.
    Settings {
        id: geometry
        property int editorX: 0
        property int editorY: 0
        property int editorWidth: 0
        property int editorHeight: 0
    }

    function rememberGeometry() {
        geometry.editorX = editor.x
        geometry.editorY = editor.y
        geometry.editorWidth = editor.width
        geometry.editorHeight = editor.height
    }

    Component.onCompleted: {
        if (geometry.editorWidth > 0 && geometry.editorHeight > 0) {
            editor.x = geometry.editorX
            editor.y = geometry.editorY
            editor.width = geometry.editorWidth
            editor.height = geometry.editorHeight
        }
    }

    // The usage events of the editor's panels.
    Tracker {
        id: tracker
        objectName: "editorTracker"
        logLevel: Tracker.Debug
        sendInterval: 4000
        viewportSize: "%1x%2".arg(editor.width).arg(editor.height)
    }

    header: TLDocumentTitleBar {
        docController: editor.docController
        onCloseRequested: editor.requestClose()
    }

    // A PDF that does not open has no pages to list or count: the editing area says so instead.
    footer: TLPageStatusBar {
        docController: editor.docController
        pageStatusShown: !editView.pdfFailed
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        TLPagesNavigationView {
            Layout.fillHeight: true
            Layout.preferredWidth: 72
            visible: !editView.pdfFailed
            docController: editor.docController
        }
        TLEditDocumentView {
            id: editView
            Layout.fillWidth: true
            Layout.fillHeight: true
            docController: editor.docController
            onDocumentViewCreated: {
                if (editor.infoController)
                    editor.infoController.showWaitingWelcomeWindow()
            }
        }
        TLDocumentInfoMenu {
            id: stepMenu
            Layout.fillHeight: true
            Layout.preferredWidth: implicitWidth
            menu: editor.infoController
            docController: editor.docController
            tracker: tracker
            onSent: Qt.callLater(editor.closeEditor, false)
        }
    }

    TLMessageDialog {
        id: sendWarning
        objectName: "sendWarning"
        title: "Attention!"
        standardButtons: Dialogs.StandardButton.No | Dialogs.StandardButton.Yes
        defaultButton: Dialogs.StandardButton.No
        escapeButton: Dialogs.StandardButton.No
        onYes: {
            if (editor.infoController && editor.infoController.forceSendDocument())
                Qt.callLater(editor.closeEditor, false)
        }
    }

    TLMessageDialog {
        id: printError
        objectName: "printError"
        title: qsTr("Printing")
        standardButtons: Dialogs.StandardButton.Ok
    }

    TLMessageDialog {
        id: printDone
        objectName: "printDone"
        title: qsTr("Printing")
        standardButtons: Dialogs.StandardButton.Ok
    }

    TLMessageDialog {
        id: sendError
        objectName: "sendError"
        title: "Attention!"
        standardButtons: Dialogs.StandardButton.Ok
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
