import QtQuick 2.15
import QtQuick.Controls 2.15

// A text field of the login pages with its message underneath: errorText
// shows in red under the field and clears as soon as the user edits it.
FocusScope {
    id: root

    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias echoMode: field.echoMode
    property alias maximumLength: field.maximumLength
    property alias input: field
    property string errorText: ""

    signal accepted()

    implicitWidth: 290
    implicitHeight: field.implicitHeight + errorLine.height + 2

    TextField {
        id: field
        focus: true
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        selectByMouse: true
        color: "#444444"
        placeholderTextColor: "#8e8e8e"
        background: Rectangle {
            implicitHeight: 40
            radius: 3
            border.width: 1
            border.color: root.errorText.length > 0 ? "#f02b2b" : (field.activeFocus ? "#2980cc" : "#dbdbdb")
        }
        onTextEdited: root.errorText = ""
        // Enter is taken here, so the page's own Return handler does not act
        // on the same key press a second time.
        Keys.onReturnPressed: root.accepted()
        Keys.onEnterPressed: root.accepted()
    }

    // The message's line stays whether or not it holds a message, so that
    // the page does not move when one comes or goes; its text is made only
    // for a message: a text of its own size loads a font of that size, which
    // the login window's first frame would wait for.
    Item {
        id: errorLine
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: field.bottom
        anchors.topMargin: 2
        height: 14 // one line of 11-pixel text

        Loader {
            active: root.errorText.length > 0
            sourceComponent: Text {
                objectName: "errorMessage"
                text: root.errorText
                color: "#f02b2b"
                font.pixelSize: 11
            }
        }
    }
}
