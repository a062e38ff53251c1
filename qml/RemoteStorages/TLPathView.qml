import QtQuick 2.15
import QtQuick.Controls 2.15

// The breadcrumb ("folderPathModel"): the folders from the root's child down
// to the folder shown, the level-up button before them while there are any.
// Level-up and every entry but the last ask for their folder (levelUp,
// folderChosen); the panel clears the selection first.
Item {
    id: path
    objectName: "remotePathView"

    property QtObject pathModel: null
    readonly property alias count: crumbs.count
    signal levelUp()
    signal folderChosen(string folderId)

    implicitHeight: 36

    // The anchors to the parent read it only while there is one: as the
    // dialog's window goes, the breadcrumb's items lose it first.

    Button {
        id: levelUpButton
        objectName: "remoteLevelUpButton"
        anchors.left: parent ? parent.left : undefined
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: visible ? 36 : 0
        height: 32
        flat: true
        visible: crumbs.count > 0
        text: "\u2191"
        ToolTip.visible: hovered
        ToolTip.text: "Up one level"
        onClicked: path.levelUp()
    }

    Label {
        objectName: "remotePathRoot"
        anchors.left: levelUpButton.right
        anchors.leftMargin: 6
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        visible: crumbs.count === 0
        text: "/"
        color: "#848484"
    }

    ListView {
        id: crumbs
        anchors.left: levelUpButton.right
        anchors.leftMargin: 6
        anchors.right: parent ? parent.right : undefined
        anchors.top: parent ? parent.top : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        orientation: ListView.Horizontal
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: path.pathModel
        onCountChanged: positionViewAtEnd()

        delegate: Item {
            readonly property bool last: index === crumbs.count - 1
            width: separator.width + crumb.implicitWidth
            height: crumbs.height

            Label {
                id: separator
                anchors.verticalCenter: parent.verticalCenter
                width: index > 0 ? implicitWidth + 8 : 0
                horizontalAlignment: Text.AlignHCenter
                visible: index > 0
                text: "/"
                color: "#848484"
            }
            Label {
                id: crumb
                objectName: "remotePathEntry_" + index
                anchors.left: separator.right
                anchors.verticalCenter: parent.verticalCenter
                text: model.title !== undefined ? model.title : ""
                font.bold: parent.last
                font.underline: !parent.last && crumbArea.containsMouse
                color: parent.last ? "#444444" : "#2980cc"

                MouseArea {
                    id: crumbArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !crumb.parent.last
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: path.folderChosen(path.pathModel.folderIdAtIndex(index))
                }
            }
        }
    }
}
