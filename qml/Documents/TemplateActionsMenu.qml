import QtQuick 2.15
import QtQuick.Controls 2.15

// The templates screen's context menu for the selection: a document of each
// template, rename, copy and delete, enabled by the selection's questions in
// `roles` (the cell's actionRoles() when the menu opened); `cell` is the cell
// it opened on. Delete needs the screen's confirmation and asks for it.
Menu {
    id: menu
    objectName: "templateActionsMenu"
    property QtObject controller: null
    property var roles: null
    property Item cell: null
    signal deleteRequested()

    function allowed(name) {
        return roles !== null && roles !== undefined && roles[name] === true
    }

    MenuItem {
        objectName: "menuUse"
        text: "Use template"
        enabled: menu.allowed("useEnabled")
        onTriggered: if (menu.controller) menu.controller.useSelectedTemplates()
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
    MenuSeparator {}
    MenuItem {
        objectName: "menuDelete"
        text: "Delete"
        enabled: menu.allowed("deleteEnabled")
        onTriggered: menu.deleteRequested()
    }
}
