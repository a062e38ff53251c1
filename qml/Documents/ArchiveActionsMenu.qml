import QtQuick 2.15
import QtQuick.Controls 2.15

// The archive screen's context menu for the selection: open, copy, export,
// the cloud uploads ("withLeftMenuScreenController") and delete, enabled by
// the selection's questions in `roles` (the cell's actionRoles() when the
// menu opened); `cell` is the cell it opened on. Export and delete need the
// screen's dialogs and ask for them.
Menu {
    id: menu
    objectName: "archiveActionsMenu"
    property QtObject controller: null
    property var roles: null
    property Item cell: null
    signal exportRequested()
    signal deleteRequested()

    function allowed(name) {
        return roles !== null && roles !== undefined && roles[name] === true
    }

    function upload(name) {
        if (typeof withLeftMenuScreenController !== "undefined" && withLeftMenuScreenController)
            withLeftMenuScreenController[name]()
    }

    MenuItem {
        objectName: "menuOpen"
        text: "Open"
        enabled: menu.allowed("openEnabled")
        onTriggered: if (menu.controller && menu.cell) menu.controller.openDocument(menu.cell.row)
    }
    MenuItem {
        objectName: "menuCopy"
        text: "Make a copy"
        enabled: menu.allowed("copyEnabled")
        onTriggered: if (menu.controller) menu.controller.cloneSelectedDocuments()
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuExport"
        text: "Export to a folder..."
        enabled: menu.allowed("exportEnabled")
        onTriggered: menu.exportRequested()
    }
    MenuItem {
        objectName: "menuGoogleDrive"
        text: "Upload to Google Drive"
        enabled: menu.allowed("exportEnabled")
        onTriggered: menu.upload("uploadDocumentsToGoogleDriveDidClick")
    }
    MenuItem {
        objectName: "menuOneDrive"
        text: "Upload to OneDrive"
        enabled: menu.allowed("exportEnabled")
        onTriggered: menu.upload("uploadDocumentsToOneDriveDidClick")
    }
    MenuItem {
        objectName: "menuBox"
        text: "Upload to Box"
        enabled: menu.allowed("exportEnabled")
        onTriggered: menu.upload("uploadDocumentsToBoxDidClick")
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuDelete"
        text: "Delete"
        enabled: menu.allowed("deleteEnabled")
        onTriggered: menu.deleteRequested()
    }
}
