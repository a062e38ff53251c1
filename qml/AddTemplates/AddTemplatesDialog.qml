import QtQuick 2.15
import QtQuick.Controls 2.15

// The templates screen's add dialog: the user's documents that can become
// templates ("addTemplatesController", "addTemplatesItemModel"); Apply makes
// a template of each selected one and closes. A document whose PDF is not
// here is downloaded first, after a question. Whoever opens the dialog has
// the controller list the documents first (onOpenedAddTemplatesDialog());
// closing it tells the controller.
Dialog {
    id: dialog
    objectName: "addTemplatesDialog"

    readonly property QtObject controller: typeof addTemplatesController !== "undefined"
                                           ? addTemplatesController : null
    readonly property QtObject listModel: typeof addTemplatesItemModel !== "undefined"
                                          ? addTemplatesItemModel : null
    // Where the usage events go (the main window's tracker).
    property QtObject tracker: null
    // The row the download prompt asks about.
    property int promptRow: -1

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 720
    height: 560
    modal: true
    title: "Add templates"

    function modifierKey(event, pressed) {
        event.accepted = false
        if (!controller)
            return
        if (event.key === Qt.Key_Control)
            controller.controlPressed(pressed)
        else if (event.key === Qt.Key_Shift)
            controller.shiftPressed(pressed)
    }

    function askDownload(row) {
        promptRow = row
        downloadPrompt.open()
    }

    onOpened: list.forceActiveFocus()

    Connections {
        target: dialog.controller
        ignoreUnknownSignals: true
        function onTemplateAddedSuccessfully() {
            if (dialog.tracker)
                dialog.tracker.sendEvent("UI_event", "Add template", "New template was added by 'add template dialog'")
        }
    }
    onClosed: {
        downloadPrompt.close()
        if (controller) {
            controller.controlPressed(false)
            controller.shiftPressed(false)
            controller.onClosedAddTemplatesDialog()
        }
    }

    contentItem: Item {
        id: content
        Label {
            id: hint
            anchors.top: content.top
            anchors.left: content.left
            anchors.right: content.right
            text: "Choose the documents to make templates of."
            color: "#848484"
        }
        AddTemplatesListView {
            id: list
            anchors.top: hint.bottom
            anchors.topMargin: 12
            anchors.left: content.left
            anchors.right: content.right
            anchors.bottom: content.bottom
            focus: true
            controller: dialog.controller
            listModel: dialog.listModel
            onPromptRequested: dialog.askDownload(row)
            Keys.onPressed: dialog.modifierKey(event, true)
            Keys.onReleased: dialog.modifierKey(event, false)
        }
        Label {
            objectName: "addTemplatesEmptyLabel"
            anchors.centerIn: list
            visible: list.count === 0
            text: "No documents"
            color: "#848484"
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "addTemplatesCancelButton"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "addTemplatesApplyButton"
            text: "Apply"
            enabled: dialog.listModel !== null && dialog.listModel.selectedItemsCount > 0
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: {
        if (controller)
            controller.createTemplatesFromSelectedDocuments()
    }

    Dialog {
        id: downloadPrompt
        objectName: "downloadPrompt"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Download"
        standardButtons: Dialog.No | Dialog.Yes
        Label {
            objectName: "downloadQuestion"
            text: "Document must be downloaded first. Proceed?"
        }
        onAccepted: {
            if (dialog.controller && dialog.promptRow >= 0)
                dialog.controller.fetchDocument(dialog.promptRow)
        }
    }
}
