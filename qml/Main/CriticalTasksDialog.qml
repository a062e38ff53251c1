import QtQuick 2.15
import QtQuick.Controls 2.15

// The question asked before exiting or logging out while critical tasks
// run: No and Yes, Yes the default, Escape answers No. When the tasks end
// while it is asked, it closes and what would have been asked without them
// follows.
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
    property var doneAction: null

    // Opens with `text`; `yes` runs when answered with Yes, `done` in place of
    // an answer when the critical tasks end first.
    function ask(text, yes, done) {
        message.text = text
        yesAction = yes
        doneAction = done || null
        open()
    }

    onAccepted: if (yesAction) yesAction()

    Timer {
        interval: 250
        repeat: true
        running: question.opened && question.doneAction !== null
        onTriggered: {
            if (appController.hasCriticalTasks())
                return
            var done = question.doneAction
            question.doneAction = null
            question.close()
            done()
        }
    }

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
