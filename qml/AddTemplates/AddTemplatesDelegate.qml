import QtQuick 2.15
import QtQuick.Controls 2.15

// One document of the add-templates dialog: preview (or a placeholder), name,
// a mark when its PDF is here, the download progress, and a download button
// while it is neither here nor downloading. A document must be here before it
// can become a template: the button asks for the prompt (promptRequested).
Item {
    id: cell
    objectName: "addTemplatesCell"

    readonly property int row: index
    readonly property bool downloaded: model.downloaded === true
    signal clicked(int row, int modifiers)
    signal promptRequested(int row)

    width: 160
    height: 220

    Rectangle {
        id: card
        objectName: "addTemplatesFrame"
        anchors.fill: parent
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        radius: 4
        color: model.selected ? "#f5f6f8" : "#ffffff"
        border.color: model.selected ? "#2980cc" : "#e3e6ea"
        border.width: model.selected ? 2 : 1

        Image {
            id: preview
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 8
            height: 120
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: model.preview ? "file://" + model.preview : "qrc:/Images/docPlaceholder.svg"
            sourceSize.height: 120
        }

        Column {
            anchors.top: preview.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 8
            spacing: 4

            Text {
                objectName: "addTemplatesName"
                width: parent.width
                text: model.name !== undefined ? model.name : ""
                elide: Text.ElideRight
                font.pixelSize: 13
                color: "#444444"
            }
            Text {
                objectName: "addTemplatesDownloaded"
                visible: cell.downloaded
                text: "Downloaded"
                font.pixelSize: 11
                color: "#3aa757"
            }
            ProgressBar {
                objectName: "addTemplatesProgress"
                width: parent.width
                visible: model.downloading === true
                from: 0
                to: 1
                value: model.contentLoadingProgress !== undefined ? model.contentLoadingProgress : 0
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: cell.clicked(index, mouse.modifiers)
        }

        // Above the cell's mouse area, so that its click does not select.
        RoundButton {
            objectName: "addTemplatesDownloadButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 4
            width: 30
            height: 30
            flat: true
            visible: model.downloaded === false && model.downloading !== true
            icon.source: "qrc:/Images/iconDownload.svg"
            icon.color: "transparent"
            ToolTip.visible: hovered
            ToolTip.text: "Download"
            onClicked: cell.promptRequested(index)
        }
    }
}
