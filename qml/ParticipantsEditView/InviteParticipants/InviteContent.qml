import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../../Login/Validation.js" as Validation

// The invite window's body: a search over the address book and its rows,
// each click choosing or unchoosing one. Enter with exactly one row toggles
// it; Enter with no row and an e-mail address stores that address as a new
// contact and chooses it once the controller answers.
ColumnLayout {
    id: content
    objectName: "inviteContent"

    property var controller: null
    readonly property var suggestions: controller ? controller.suggestionListModel : null
    property bool busy: false
    // Set while the search text is cleared without a new search (the rows
    // shown are already those of the empty text).
    property bool quiet: false

    function reset() {
        quiet = true
        search.text = ""
        quiet = false
        error.text = ""
        busy = false
    }

    // Back to every contact (a search when there was a text).
    function clearSearch() {
        search.text = ""
    }

    function toggle(row) {
        if (!suggestions)
            return
        if (suggestions.isItemSelected(row))
            suggestions.deselectContact(row)
        else
            suggestions.selectContact(row)
    }

    function accept() {
        if (!controller || busy)
            return
        var text = search.text.trim()
        if (list.count === 1) {
            toggle(0)
        } else if (list.count === 0 && Validation.isEmail(text)) {
            error.text = ""
            busy = true
            controller.addNewContact(text)
        }
    }

    spacing: 8

    Connections {
        target: content.controller
        ignoreUnknownSignals: true
        function onAddContactFinished(index) {
            if (!content.busy)
                return
            content.reset()
            if (index >= 0)
                content.suggestions.selectContact(index)
        }
        function onAddContactError(message) {
            if (!content.busy)
                return
            content.busy = false
            error.text = message
        }
    }

    TextField {
        id: search
        objectName: "inviteSearchField"
        Layout.fillWidth: true
        placeholderText: qsTr("Search contacts...")
        selectByMouse: true
        onTextChanged: {
            error.text = ""
            if (!content.quiet && content.controller)
                content.controller.searchContact(text)
        }
        Keys.onReturnPressed: content.accept()
        Keys.onEnterPressed: content.accept()
    }

    Label {
        id: error
        objectName: "inviteError"
        Layout.fillWidth: true
        visible: text.length > 0
        wrapMode: Text.Wrap
        color: "#f02b2b"
        font.pixelSize: 12
    }

    ListView {
        id: list
        objectName: "inviteList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: content.suggestions
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: row
            objectName: "inviteRow"
            width: ListView.view.width
            height: 44
            highlighted: model.isSelected
            onClicked: content.toggle(index)

            background: Rectangle {
                color: row.highlighted ? "#e3eefa" : row.hovered ? "#eef1f4" : "#ffffff"
            }

            contentItem: RowLayout {
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    Label {
                        Layout.fillWidth: true
                        text: model.name.trim() === "" ? model.email : model.name
                        elide: Text.ElideRight
                        font.pixelSize: 13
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
                Label {
                    objectName: "inviteRowChosen"
                    visible: row.highlighted
                    text: "\u2713"
                    color: "#2a6fdb"
                    font.bold: true
                }
            }
        }

        Label {
            anchors.centerIn: parent
            visible: list.count === 0 && !content.busy
            text: search.text.length > 0 && Validation.isEmail(search.text.trim())
                  ? qsTr("Press Enter to add %1 as a new contact").arg(search.text.trim())
                  : qsTr("No contacts found")
            color: "#848484"
        }
    }

    BusyIndicator {
        objectName: "inviteBusy"
        Layout.alignment: Qt.AlignHCenter
        running: content.busy
        visible: running
    }
}
