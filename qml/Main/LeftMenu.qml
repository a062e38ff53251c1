import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The menu's entries, each with its icon, highlighted while shown.
Rectangle {
    id: menu
    objectName: "leftMenu"
    color: "#26323f"

    property var entries: []
    property int currentIndex: 0
    signal chosen(int index)

    ListView {
        id: list
        anchors.fill: parent
        anchors.topMargin: 16
        interactive: false
        model: menu.entries
        delegate: ItemDelegate {
            objectName: "menuEntry" + index
            width: list.width
            height: 44
            highlighted: index === menu.currentIndex
            onClicked: menu.chosen(index)
            background: Rectangle {
                color: highlighted ? "#2980cc" : (hovered ? "#32414f" : "transparent")
            }
            contentItem: RowLayout {
                spacing: 12
                Image {
                    objectName: "menuIcon"
                    Layout.leftMargin: 8
                    source: "qrc:/Images/iconMenu" + modelData.icon + (highlighted ? "_selected" : "") + ".svg"
                    sourceSize.width: 20
                    sourceSize.height: 20
                }
                Label {
                    Layout.fillWidth: true
                    text: modelData.text
                    color: highlighted ? "#ffffff" : "#c9d3dd"
                    font.pixelSize: 14
                }
            }
        }
    }
}
