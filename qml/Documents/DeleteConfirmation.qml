import QtQuick 2.15
import QtQuick.Controls 2.15

// Asks before the selection is deleted: Yes deletes the selected documents
// through `controller`, No leaves everything as it is.
Dialog {
    id: dialog
    objectName: "deleteConfirmation"
    property QtObject controller: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: "Delete"
    standardButtons: Dialog.No | Dialog.Yes

    Label {
        objectName: "deleteQuestion"
        text: "Are you sure you want to delete selected document(s)?"
    }

    onAccepted: if (dialog.controller) dialog.controller.deleteSelectedDocuments()
}
