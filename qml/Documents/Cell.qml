import QtQuick 2.15
import QtQuick.Controls 2.15

// One document of the grid: preview (or a placeholder), name, creation
// date, state with its icon, the unread mark, the download progress and
// button, and a repair button over a document whose transfers failed.
// Clicks select as in a file manager: plain click selects only this
// document, control toggles it, shift selects the range from the anchor;
// a right click on an unselected document selects only it and then asks
// for the context menu; a double click opens it. startRename() edits the
// name in place: Enter or leaving the field renames, Escape keeps the name.
Item {
    id: cell
    objectName: "documentCell"

    property QtObject controller: null
    property QtObject listModel: null
    readonly property int row: index

    // The context menu, at a point of this cell.
    signal menuRequested(real x, real y)

    width: 220
    height: 300

    function toggle() {
        if (listModel.isDocumentSelected(index))
            listModel.deselectDocument(index)
        else
            listModel.selectDocument(index)
    }

    // The menus' questions of the selection as they are now (the same for
    // every row), copied so that a menu shows the values it opened with.
    function actionRoles() {
        return {
            openEnabled: model.openEnabled === true,
            renameEnabled: model.renameEnabled === true,
            archiveEnabled: model.archiveEnabled === true,
            exportEnabled: model.exportEnabled === true,
            emailEnabled: model.emailEnabled === true,
            copyEnabled: model.copyEnabled === true,
            templateEnabled: model.templateEnabled === true,
            deleteEnabled: model.deleteEnabled === true,
            useEnabled: model.useEnabled === true
        }
    }

    function startRename() {
        renameField.text = model.name !== undefined ? model.name : ""
        renameField.visible = true
        renameField.forceActiveFocus()
        renameField.selectAll()
    }

    // Hides the editor first, so that the focus it loses renames nothing more.
    function finishRename(apply) {
        if (!renameField.visible)
            return
        renameField.visible = false
        if (apply && cell.controller)
            cell.controller.renameDocument(index, renameField.text)
    }

    Rectangle {
        id: card
        objectName: "cellFrame"
        anchors.fill: parent
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        radius: 4
        color: model.selected ? "#f5f6f8" : "#ffffff"
        border.color: model.selected ? "#2980cc" : "#e3e6ea"
        border.width: model.selected ? 2 : 1

        Image {
            id: preview
            objectName: "previewImage"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 10
            height: 170
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: model.preview ? "file://" + model.preview : "qrc:/Images/docPlaceholder.svg"
            sourceSize.height: 170
        }

        Rectangle {
            objectName: "unreadMark"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.margins: 6
            width: 10
            height: 10
            radius: 5
            color: "#2980cc"
            visible: model.unread === true
        }

        Column {
            anchors.top: preview.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 10
            spacing: 4

            Text {
                objectName: "documentName"
                width: parent.width
                text: model.name !== undefined ? model.name : ""
                elide: Text.ElideRight
                font.pixelSize: 14
                font.bold: model.unread === true
                color: "#444444"
                visible: !renameField.visible
            }
            Text {
                objectName: "documentDate"
                width: parent.width
                text: model.creationDate ? Qt.formatDate(model.creationDate, "d MMMM yyyy") : ""
                font.pixelSize: 12
                color: "#848484"
            }
            Row {
                spacing: 6
                Image {
                    objectName: "stateIcon"
                    width: 16
                    height: 16
                    sourceSize.width: 16
                    sourceSize.height: 16
                    source: model.stateSource ? "qrc:" + model.stateSource : ""
                }
                Text {
                    objectName: "documentState"
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.state !== undefined ? model.state : ""
                    font.pixelSize: 12
                    color: "#8a97a6"
                }
            }
            ProgressBar {
                objectName: "downloadProgress"
                width: parent.width
                visible: model.downloading === true
                from: 0
                to: 1
                value: model.contentLoadingProgress !== undefined ? model.contentLoadingProgress : 0
            }
        }

        MouseArea {
            objectName: "cellMouseArea"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: {
                if (!cell.listModel)
                    return
                if (mouse.button === Qt.RightButton) {
                    if (!cell.listModel.isDocumentSelected(index)) {
                        cell.listModel.deselectAllDocuments()
                        cell.listModel.selectDocument(index)
                    }
                    cell.menuRequested(mouse.x, mouse.y)
                    return
                }
                var shift = (mouse.modifiers & Qt.ShiftModifier)
                            || (cell.controller !== null && cell.controller.isShiftPressed())
                var control = (mouse.modifiers & Qt.ControlModifier)
                              || (cell.controller !== null && cell.controller.isControlPressed())
                if (shift) {
                    cell.listModel.selectDocumentWithShift(index)
                } else if (control) {
                    cell.toggle()
                } else {
                    cell.listModel.deselectAllDocuments()
                    cell.toggle()
                }
            }
            onDoubleClicked: {
                if (mouse.button === Qt.LeftButton && cell.controller)
                    cell.controller.openDocument(index)
            }
        }

        // Above the cell's mouse area, so that their clicks do not select.
        RoundButton {
            objectName: "downloadButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            width: 32
            height: 32
            flat: true
            visible: model.downloaded === false || model.downloading === true
            icon.source: model.downloading ? "qrc:/Images/iconStop.svg" : "qrc:/Images/iconDownload.svg"
            icon.color: "transparent"
            ToolTip.visible: hovered
            ToolTip.text: model.downloading ? "Stop downloading" : "Download"
            onClicked: {
                if (!cell.controller)
                    return
                if (model.downloading)
                    cell.controller.stopFetchingDocument(index)
                else
                    cell.controller.fetchDocument(index)
            }
        }

        // Over the name, above the mouse area so that its clicks stay in it.
        TextField {
            id: renameField
            objectName: "renameField"
            x: 6
            y: preview.y + preview.height + 4
            width: parent.width - 12
            visible: false
            selectByMouse: true
            font.pixelSize: 14
            onAccepted: cell.finishRename(true)
            onActiveFocusChanged: {
                if (!activeFocus)
                    cell.finishRename(true)
            }
            Keys.onEscapePressed: cell.finishRename(false)
        }

        RoundButton {
            objectName: "repairButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6
            width: 32
            height: 32
            flat: true
            visible: model.hasErrors === true
            icon.source: "qrc:/Images/iconRepair.svg"
            icon.color: "transparent"
            ToolTip.visible: hovered
            // Why, under the offer, when the content's last transfer says.
            ToolTip.text: "Sending failed. Click to repair the document."
                          + (model.transferFailure ? "\n" + model.transferFailure : "")
            onClicked: {
                if (cell.controller)
                    cell.controller.fixDocument(index)
            }
        }
    }
}
