import QtQuick 2.15
import QtQuick.Controls 2.15
import DocumentsController 1.0
import "../Controls/Dialogs.js" as MessageDialogs
import "../Controls"

// The documents, templates and archive screens: the signing-state filter
// (documents only) above the grid of the chosen kind ("documentsController",
// "abstractItemModel"). A cell's right click opens the kind's context menu
// for the selection; delete asks first, export asks for a folder; a failed
// export and a missing connection are reported.
Item {
    id: screen
    objectName: "documentsScreen"

    readonly property QtObject controller: typeof documentsController !== "undefined" ? documentsController : null
    readonly property QtObject listModel: typeof abstractItemModel !== "undefined" ? abstractItemModel : null
    // Where the menus' usage events go (the main window's tracker).
    property QtObject tracker: null
    readonly property int documentsType: controller ? controller.documentsType : DocumentType.Documents
    // The context menu of the kind shown.
    readonly property Menu menu: documentsType === DocumentType.Templates ? templateMenu
                               : documentsType === DocumentType.Archives ? archiveMenu : actionsMenu

    // Opens the kind's menu at the point (`x`, `y`) of `cell`, with the
    // selection's questions as they are now.
    function openMenu(cell, x, y) {
        var shown = screen.menu
        shown.roles = cell.actionRoles()
        shown.cell = cell
        var at = cell.mapToItem(screen, x, y)
        shown.popup(at.x, at.y)
    }

    function showError(text) {
        MessageDialogs.openDialog(errorLoader, "qrc:/Controls/TLErrorDialog.qml", { "text": String(text) })
    }

    TLDocumentsFilterView {
        id: filterView
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        controller: screen.controller
        visible: screen.controller !== null && screen.controller.documentsType === DocumentType.Documents
        height: visible ? implicitHeight : 0
    }

    DocumentsGridView {
        id: grid
        anchors.top: filterView.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        controller: screen.controller
        listModel: screen.listModel
        onMenuRequested: screen.openMenu(cell, x, y)
    }

    Label {
        objectName: "noDocumentsLabel"
        anchors.centerIn: grid
        visible: grid.count === 0
        text: screen.documentsType === DocumentType.Templates ? "No templates" : "No documents"
        color: "#848484"
    }

    ActionsMenu {
        id: actionsMenu
        controller: screen.controller
        tracker: screen.tracker
        onExportRequested: exportFolderDialog.open()
        onDeleteRequested: deleteConfirmation.open()
    }

    TemplateActionsMenu {
        id: templateMenu
        controller: screen.controller
        onDeleteRequested: deleteConfirmation.open()
    }

    ArchiveActionsMenu {
        id: archiveMenu
        controller: screen.controller
        onExportRequested: exportFolderDialog.open()
        onDeleteRequested: deleteConfirmation.open()
    }

    DeleteConfirmation {
        id: deleteConfirmation
        controller: screen.controller
    }

    // The chosen folder as a URL; the controller makes it a path.
    StartFolderFileDialog {
        id: exportFolderDialog
        objectName: "exportFolderDialog"
        title: "Choose a folder for the export"
        selectFolder: true
        onAccepted: {
            if (!screen.controller)
                return
            var chosen = fileUrl.toString() !== "" ? fileUrl : folder
            screen.controller.exportSelectedDocumentsToLocalStorage(chosen.toString())
        }
    }

    Connections {
        target: screen.controller
        ignoreUnknownSignals: true
        function onExportFailed(name, reason) {
            screen.showError("Export of \"" + name + "\" failed" + (reason ? ": " + reason + "." : "."))
        }
        function onExported(name, path) {
            MessageDialogs.openDialog(infoLoader, "qrc:/Controls/TLInfoDialog.qml",
                                      { "title": "Export finished",
                                        "text": "\"" + name + "\" was exported to " + path })
        }
        function onShowInternetError() {
            screen.showError("No internet connection.")
        }
        function onRepairFailed(message) {
            screen.showError(message)
        }
    }

    // An export waits for its document's download.
    BusyIndicator {
        objectName: "exportWaitingBusy"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        z: 10
        running: screen.controller !== null && screen.controller.exportWaiting === true
        visible: running
    }

    Loader {
        id: errorLoader
        objectName: "screenErrorLoader"
    }

    Connections {
        target: errorLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { errorLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { errorLoader.source = "" }) }
    }

    Loader {
        id: infoLoader
        objectName: "screenInfoLoader"
    }

    Connections {
        target: infoLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { infoLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { infoLoader.source = "" }) }
    }
}
