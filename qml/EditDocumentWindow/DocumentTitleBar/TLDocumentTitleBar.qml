import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The editor's title bar: close, undo, redo, print and stop printing, use (templates), zoom and
// the document's name.
ToolBar {
    id: bar

    property var docController: null
    readonly property var docModel: docController ? docController.docModel : null
    property bool canUndo: false
    property bool canRedo: false
    readonly property bool printing: docController !== null && docController.isDocumentPrinting

    readonly property real minimumScale: 0.25
    readonly property real maximumScale: 4.0
    readonly property real zoomStep: 1.25

    signal closeRequested()

    function refreshHistory() {
        canUndo = docModel ? docModel.canUndo() : false
        canRedo = docModel ? docModel.canRedo() : false
    }

    function undo() {
        if (bar.docController)
            bar.docController.onUndoClicked()
        bar.refreshHistory()
    }

    function redo() {
        if (bar.docController)
            bar.docController.onRedoClicked()
        bar.refreshHistory()
    }

    function zoom(factor) {
        if (!docController)
            return
        var next = Math.min(maximumScale, Math.max(minimumScale, docController.documentScale * factor))
        docController.documentScale = next
    }

    onDocModelChanged: refreshHistory()
    Component.onCompleted: refreshHistory()

    Connections {
        target: bar.docController
        ignoreUnknownSignals: true
        function onPageReady(pageIndex) { bar.refreshHistory() }
        function onCanUndoChanged() { bar.refreshHistory() }
        function onCanRedoChanged() { bar.refreshHistory() }
    }

    // The keys of the undo and redo buttons; a text field being typed in keeps them for its
    // own text.
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: bar.canUndo
        onActivated: bar.undo()
    }
    Shortcut {
        // Each key once: a sequence listed twice would be ambiguous and do nothing.
        sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]
        enabled: bar.canRedo
        onActivated: bar.redo()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 4

        ToolButton {
            objectName: "editorCloseButton"
            text: qsTr("Close")
            onClicked: bar.closeRequested()
        }
        ToolButton {
            objectName: "undoButton"
            text: qsTr("Undo")
            enabled: bar.canUndo
            onClicked: bar.undo()
        }
        ToolButton {
            objectName: "redoButton"
            text: qsTr("Redo")
            enabled: bar.canRedo
            onClicked: bar.redo()
        }
        ToolButton {
            objectName: "printButton"
            text: qsTr("Print")
            enabled: bar.docController !== null
            // One print at a time: while one runs, the click only says so.
            onClicked: {
                if (bar.printing)
                    printBusyDialog.open()
                else
                    bar.docController.onPrintClicked()
            }
        }
        ToolButton {
            objectName: "printAbortButton"
            text: qsTr("Stop printing")
            visible: bar.printing
            onClicked: bar.docController.onPrintAbortClicked()
        }
        ToolButton {
            objectName: "useButton"
            text: qsTr("Use")
            // Templates only.
            visible: bar.docModel !== null && bar.docModel.status === 5
            onClicked: bar.docController.onUseClicked()
        }
        Label {
            objectName: "editorDocumentName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: bar.docModel ? bar.docModel.name : ""
        }
        ToolButton {
            objectName: "zoomOutButton"
            text: "\u2212"
            enabled: bar.docController !== null && bar.docController.documentScale > bar.minimumScale
            onClicked: bar.zoom(1 / bar.zoomStep)
        }
        Label {
            objectName: "zoomLabel"
            text: Math.round((bar.docController ? bar.docController.documentScale : 1) * 100) + " %"
        }
        ToolButton {
            objectName: "zoomInButton"
            text: "+"
            enabled: bar.docController !== null && bar.docController.documentScale < bar.maximumScale
            onClicked: bar.zoom(bar.zoomStep)
        }
    }

    Dialog {
        id: printBusyDialog
        objectName: "printBusyDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Warning")
        standardButtons: Dialog.Ok

        Label {
            objectName: "printBusyText"
            text: qsTr("Please wait. Current printer task is not finished")
        }
    }
}
