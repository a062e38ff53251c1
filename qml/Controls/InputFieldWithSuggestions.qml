import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A text field with a drop-down of the suggestions whose `filterProperty`
// matches the typed text. The drop-down shows while the text is not empty
// and something matches; Up and Down highlight a row, Escape hides it. A
// click on a row, or Enter on a highlighted one, copies its e-mail into the
// field; Enter with other text reports it through accepted(). The action
// button beside the field reports actionClicked(); `warning` shows under it.
Item {
    id: root
    objectName: "inputFieldWithSuggestions"

    // A SuggestionListModel to suggest from.
    property var suggestions: null
    property string filterProperty: "email"
    property alias fieldObjectName: field.objectName
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias actionText: action.text
    property bool actionVisible: true
    property string warning: ""
    readonly property alias field: field
    readonly property alias suggestionBox: box
    readonly property alias filteredModel: filter.model
    readonly property bool dropDownShown: box.visible

    // Enter with non-empty text and no suggestion highlighted.
    signal accepted(string text)
    signal actionClicked()

    // Hidden by a pick or Escape until the text changes again.
    property bool dismissed: false

    function clear() {
        field.clear()
    }

    function acceptInput() {
        if (box.visible && box.pickHighlighted())
            return
        var value = field.text.trim()
        if (value.length > 0)
            root.accepted(value)
    }

    implicitWidth: 280
    implicitHeight: layout.implicitHeight
    // Above the following siblings while the drop-down overlaps them.
    z: box.visible ? 100 : 0

    Filter {
        id: filter
        sourceModel: root.suggestions
        propertyName: root.filterProperty
        filterText: field.text
    }

    // The anchors to the parent read it only while there is one: as the
    // window goes, these items lose it before they go themselves.
    ColumnLayout {
        id: layout
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        spacing: 4

        RowLayout {
            id: fieldRow
            Layout.fillWidth: true
            spacing: 6

            TextField {
                id: field
                Layout.fillWidth: true
                selectByMouse: true
                onTextChanged: {
                    root.dismissed = false
                    root.warning = ""
                    box.currentIndex = -1
                }
                Keys.onReturnPressed: root.acceptInput()
                Keys.onEnterPressed: root.acceptInput()
                Keys.onDownPressed: box.moveDown()
                Keys.onUpPressed: box.moveUp()
                Keys.onEscapePressed: {
                    box.currentIndex = -1
                    root.dismissed = true
                }
            }
            Button {
                id: action
                objectName: field.objectName.length > 0 ? field.objectName + "Action" : "suggestionFieldAction"
                visible: root.actionVisible
                text: "+"
                flat: true
                onClicked: root.actionClicked()
            }
        }

        Label {
            objectName: field.objectName.length > 0 ? field.objectName + "Warning" : "suggestionFieldWarning"
            Layout.fillWidth: true
            visible: root.warning.length > 0
            text: root.warning
            wrapMode: Text.Wrap
            color: "#f02b2b"
            font.pixelSize: 12
        }
    }

    SuggestionBox {
        id: box
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        y: fieldRow.y + fieldRow.height + 2
        height: implicitHeight
        model: filter.model
        visible: !root.dismissed && field.text.length > 0 && count > 0 && field.activeFocus
        onPicked: {
            field.text = email
            root.dismissed = true
            field.forceActiveFocus()
        }
    }

    Rectangle {
        anchors.fill: box
        anchors.margins: -1
        z: -1
        visible: box.visible
        color: "transparent"
        border.color: "#d0d4d9"
    }
}
