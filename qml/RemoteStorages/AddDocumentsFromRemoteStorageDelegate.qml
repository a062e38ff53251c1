import QtQuick 2.15
import QtQuick.Controls 2.15

// One entry of the folder shown: its title, folder or document icon,
// highlight when selected, download progress (only while it runs). Clicks
// on an entry being downloaded are ignored; the list view decides the rest.
ItemDelegate {
    id: entry
    objectName: "remoteEntry_" + index

    readonly property string entryId: model.id !== undefined ? model.id : ""
    readonly property string entryTitle: model.title !== undefined ? model.title : ""
    readonly property bool folder: model.isFolder === true
    readonly property bool downloading: model.isInDownloadingState === true
    readonly property real progress: model.downloadProgress !== undefined ? model.downloadProgress : 0
    signal activated(int row)
    signal doubleActivated(int row)

    width: ListView.view ? ListView.view.width : implicitWidth
    height: 44
    highlighted: model.isSelected === true
    hoverEnabled: true

    background: Rectangle {
        color: entry.highlighted ? "#e8f1fa" : (entry.hovered ? "#f5f6f8" : "transparent")
        border.color: entry.highlighted ? "#2980cc" : "transparent"
        border.width: entry.highlighted ? 1 : 0
    }

    contentItem: Item {
        Image {
            id: icon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            fillMode: Image.PreserveAspectFit
            sourceSize.width: 24
            sourceSize.height: 24
            source: entry.folder ? "qrc:/Images/iconMenuDocuments.svg" : "qrc:/Images/docPlaceholder.svg"
        }
        Label {
            objectName: "remoteEntryTitle"
            anchors.left: icon.right
            anchors.leftMargin: 10
            anchors.right: progressBar.visible ? progressBar.left : parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: entry.entryTitle
            elide: Text.ElideMiddle
            font.bold: entry.folder
            color: "#444444"
        }
        ProgressBar {
            id: progressBar
            objectName: "remoteEntryProgress"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            from: 0
            to: 1
            value: entry.progress
            visible: entry.progress > 0 && entry.progress < 1
        }
    }

    onClicked: {
        if (!entry.downloading)
            entry.activated(index)
    }
    onDoubleClicked: {
        if (!entry.downloading)
            entry.doubleActivated(index)
    }
}
