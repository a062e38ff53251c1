import QtQuick 2.15
import QtQuick.Controls 2.15
import com.tolvenard.app.controlls 1.0

// The button that moves the document on: shown while the open step comes before the
// recommended one and the document may be sent. "Send" when the menu recommends sending (it
// then tries to send and reports sent() when the document went), "Next step" otherwise (it
// opens the recommended step). Whether the document may be sent is asked again whenever the
// steps, the editor or the participants step say it may have changed. "Send" is not shown while
// the document's file is still opening: no value's fit in its box is known before its pages are.
Button {
    id: button
    objectName: "sendButton"

    property var menu: null
    property var docModel: null
    property var docController: null
    // The document model's canSend(), as last asked.
    property bool canSend: false

    readonly property bool sending: !!menu && menu.hintStep === TLDocumentInfoController.Send

    signal sent()

    function refresh() {
        canSend = docModel ? docModel.canSend() : false
    }

    readonly property bool opening: !!docController && docController.isPDFOpening === true

    visible: !!menu && menu.openedStep < menu.hintStep && canSend && !(sending && opening)
    text: sending ? qsTr("Send") : qsTr("Next step")
    highlighted: sending

    Component.onCompleted: refresh()
    onDocModelChanged: refresh()

    onClicked: {
        if (!menu)
            return
        if (sending) {
            if (menu.trySendDocument())
                sent()
        } else {
            menu.stepButtonClicked(menu.hintStep)
        }
    }

    Connections {
        target: button.menu
        ignoreUnknownSignals: true
        function onHintStepChanged() { button.refresh() }
        function onOpenedStepChanged() { button.refresh() }
    }
    Connections {
        target: button.docController
        ignoreUnknownSignals: true
        function onCanSendChanged() { button.refresh() }
    }
    Connections {
        target: button.menu ? button.menu.participantController : null
        ignoreUnknownSignals: true
        function onNeedToCheckSend() { button.refresh() }
    }
}
