import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The drop-down of a field with suggestions: one row per entry of `model`
// (a SuggestionListModel), titled with the name or, for a contact without
// one, the e-mail; the avatar, else the initials. A click, or pickHighlighted()
// with a row highlighted, reports the row's e-mail through picked().
ListView {
    id: box
    objectName: "suggestionBox"

    // The highlighted row; -1 while none is.
    property alias highlightedIndex: box.currentIndex
    readonly property int rowHeight: 44
    readonly property int visibleRows: 5

    signal picked(string email)

    function moveDown() {
        if (count > 0)
            currentIndex = Math.min(currentIndex + 1, count - 1)
    }
    function moveUp() {
        currentIndex = currentIndex > 0 ? currentIndex - 1 : -1
    }
    // Reports the highlighted row; false when none is.
    function pickHighlighted() {
        if (currentIndex < 0 || currentIndex >= count)
            return false
        pick(currentIndex)
        return true
    }
    function pick(row) {
        var item = model ? model.objectAt(row) : null
        if (item)
            picked(item.email)
    }

    implicitHeight: Math.min(count, visibleRows) * rowHeight
    clip: true
    currentIndex: -1
    boundsBehavior: Flickable.StopAtBounds
    highlightMoveDuration: 0
    onModelChanged: currentIndex = -1
    onCountChanged: if (currentIndex >= count) currentIndex = -1

    ScrollBar.vertical: ScrollBar {}

    delegate: ItemDelegate {
        id: row
        objectName: "suggestionRow"

        readonly property string title: model.name.trim() === "" ? model.email : model.name
        readonly property string initials: {
            var words = title.split(/[\s@.]+/).filter(function (w) { return w.length > 0 })
            var letters = words.length > 0 ? words[0].charAt(0) : ""
            if (words.length > 1 && model.name.trim() !== "")
                letters += words[1].charAt(0)
            return letters.toUpperCase()
        }

        width: ListView.view.width
        height: box.rowHeight
        // The field keeps the focus (and so the drop-down) while a row is clicked.
        focusPolicy: Qt.NoFocus
        highlighted: ListView.isCurrentItem
        onClicked: box.pick(index)

        background: Rectangle {
            color: row.highlighted ? "#e3eefa" : row.hovered ? "#eef1f4" : "#ffffff"
        }

        contentItem: RowLayout {
            spacing: 10

            Item {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 28
                implicitHeight: 28

                Image {
                    id: avatar
                    anchors.fill: parent
                    sourceSize: Qt.size(28, 28)
                    source: model.avatarUrl !== "" ? model.avatarUrl : "qrc:/Images/imgUserPhotoDefault.svg"
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    visible: status === Image.Ready
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "#848484"
                    visible: avatar.status !== Image.Ready

                    Label {
                        anchors.centerIn: parent
                        text: row.initials
                        color: "#ffffff"
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 1

                Label {
                    objectName: "suggestionTitle"
                    Layout.fillWidth: true
                    text: row.title
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: "#222222"
                }
                Label {
                    Layout.fillWidth: true
                    visible: model.name.trim() !== ""
                    text: model.email
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: "#848484"
                }
            }
        }
    }
}
