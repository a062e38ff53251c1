import QtQuick 2.15
import QtQuick.Controls 2.15

// The documents screen's context menu for the selection. Each entry is
// enabled by the selection's questions in `roles` (the cell's actionRoles()
// when the menu opened); `cell` is the cell it opened on. The cloud entries
// ask the main menu's uploads ("withLeftMenuScreenController"); export and
// delete need the screen's dialogs and ask for them.
Menu {
    id: menu
    objectName: "actionsMenu"
    property QtObject controller: null
    property var roles: null
    property Item cell: null
    property QtObject tracker: null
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
        objectName: "menuRename"
        text: "Rename"
        enabled: menu.allowed("renameEnabled")
        onTriggered: if (menu.cell) menu.cell.startRename()
    }
    MenuItem {
        objectName: "menuCopy"
        text: "Make a copy"
        enabled: menu.allowed("copyEnabled")
        onTriggered: if (menu.controller) menu.controller.cloneSelectedDocuments()
    }
    MenuItem {
        objectName: "menuMakeTemplate"
        text: "Make a template"
        enabled: menu.allowed("templateEnabled")
        onTriggered: {
            if (!menu.controller)
                return
            menu.controller.createTemplatesFromSelectedDocuments()
            if (menu.tracker)
                menu.tracker.sendEvent("UI_event", "Documents - save as template",
                                       "On document menu 'Save as Template' was pushed")
        }
    }
    MenuItem {
        objectName: "menuArchive"
        text: "Archive"
        enabled: menu.allowed("archiveEnabled")
        onTriggered: if (menu.controller) menu.controller.archiveSelectedDocuments()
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
    MenuItem {
        objectName: "menuSend"
        text: "Send by e-mail"
        enabled: menu.allowed("emailEnabled")
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuDelete"
        text: "Delete"
        enabled: menu.allowed("deleteEnabled")
        onTriggered: menu.deleteRequested()
    }
}
