import QtQuick 2.15
import QtQuick.Controls 2.15

// The question asked before exiting or logging out while critical tasks
// run: No and Yes, Yes the default, Escape answers No.
Dialog {
    id: question
    objectName: "criticalTasksDialog"
    title: "Warning!"
    modal: true
    anchors.centerIn: parent
    width: 440
    standardButtons: Dialog.No | Dialog.Yes
    closePolicy: Popup.CloseOnEscape

    property alias text: message.text
    property var yesAction: null

    // Opens with `text`; `yes` runs when answered with Yes.
    function ask(text, yes) {
        message.text = text
        yesAction = yes
        open()
    }

    onAccepted: if (yesAction) yesAction()

    Label {
        id: message
        objectName: "criticalTasksText"
        width: question.availableWidth
        wrapMode: Text.WordWrap
        // Yes is the default: Return answers it.
        focus: true
        Keys.onReturnPressed: question.accept()
        Keys.onEnterPressed: question.accept()
    }
}
