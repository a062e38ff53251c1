import QtQuick 2.15
import QtQuick.Controls 2.15

// The documents of the chosen kind by name ("abstractItemModel"); a plain
// list until the full documents screen is written.
Item {
    objectName: "documentsScreen"

    ListView {
        id: view
        objectName: "documentsView"
        anchors.fill: parent
        anchors.margins: 16
        clip: true
        spacing: 4
        model: typeof abstractItemModel !== "undefined" ? abstractItemModel : null
        delegate: Rectangle {
            width: view.width
            height: 44
            radius: 4
            color: "#ffffff"
            border.color: "#e3e6ea"
            Text {
                objectName: "documentName"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 12
                text: model.name
                font.pixelSize: 14
                color: "#444444"
            }
        }
    }
    Label {
        anchors.centerIn: parent
        visible: view.count === 0
        text: "No documents"
        color: "#848484"
    }
}
