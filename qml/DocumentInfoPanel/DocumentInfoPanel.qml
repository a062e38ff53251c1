import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Controls/Dialogs.js" as Dialogs

// The information panel of a document that is no longer a draft: its name,
// status and message, its author, its signers with their status and a
// reminder button each, and its observers. The sections show only with rows.
// The controller is the step menu's panel controller unless the user of this
// view gives another.
Item {
    id: root
    objectName: "documentInfoPanel"

    property var controller: (typeof appController !== "undefined" && appController
                              && appController.infoController)
                             ? appController.infoController.documentInfoController : null
    readonly property var docModel: controller ? controller.docModel : null
    readonly property var author: controller ? controller.authorModel : null

    function statusText(status) {
        switch (status) {
        case 1: return "Not read yet"
        case 2: return "Waiting for turn"
        case 3: return "Signing"
        case 4: return "Signed"
        case 5: return "Unsubscribed"
        default: return ""
        }
    }

    function personName(first, last, email) {
        var name = ((first || "") + " " + (last || "")).trim()
        return name !== "" ? name : (email || "")
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Label {
            text: root.docModel ? root.docModel.name : ""
            font.bold: true
            font.pixelSize: 16
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        Label {
            objectName: "infoStatus"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            // "Waiting for" names whom the document waits for.
            text: {
                if (!root.docModel)
                    return "Status: "
                var waitingFor = root.controller ? root.controller.waitingFor : ""
                return "Status: " + root.docModel.statusToString
                        + (root.docModel.status === 1 && waitingFor !== "" ? " " + waitingFor : "")
            }
        }
        Label {
            text: root.docModel ? root.docModel.message : ""
            visible: text !== ""
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Label {
            text: "Author"
            font.bold: true
        }
        Label {
            objectName: "authorName"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: root.author ? root.personName(root.author.firstName, root.author.lastName, root.author.email) : ""
        }

        Label {
            text: "Signers"
            font.bold: true
            visible: signersList.count > 0
        }
        ListView {
            id: signersList
            objectName: "infoSignersList"
            Layout.fillWidth: true
            Layout.preferredHeight: contentHeight
            visible: count > 0
            interactive: false
            model: root.controller ? root.controller.signersModel : null
            delegate: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 44

                readonly property int rowStatus: model.status

                Rectangle {
                    id: dot
                    width: 12
                    height: 12
                    radius: 6
                    color: model.color
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    anchors.left: dot.right
                    anchors.leftMargin: 8
                    anchors.right: remindButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    Label {
                        width: parent.width
                        elide: Text.ElideRight
                        text: root.personName(model.firstName, model.lastName, model.email)
                    }
                    Label {
                        width: parent.width
                        opacity: 0.7
                        text: root.statusText(model.status)
                    }
                }
                Button {
                    id: remindButton
                    objectName: "remindButton"
                    text: "Remind"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: root.docModel ? root.docModel.canNotify(index) : false
                    onClicked: {
                        reminderDialog.row = index
                        reminderDialog.open()
                    }
                }
            }
        }

        Label {
            text: "Observers"
            font.bold: true
            visible: observersList.count > 0
        }
        ListView {
            id: observersList
            objectName: "infoObserversList"
            Layout.fillWidth: true
            Layout.preferredHeight: contentHeight
            visible: count > 0
            interactive: false
            model: root.controller ? root.controller.observersModel : null
            delegate: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 32
                Rectangle {
                    id: observerDot
                    width: 12
                    height: 12
                    radius: 6
                    color: model.color
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    anchors.left: observerDot.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    text: root.personName(model.firstName, model.lastName, model.email)
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    ReminderDialog {
        id: reminderDialog
        controller: root.controller
    }

    Loader {
        id: infoLoader
    }

    Loader {
        id: errorLoader
    }

    Connections {
        target: root.controller
        ignoreUnknownSignals: true
        function onNotifyParticipantSuccess() {
            Dialogs.openDialog(infoLoader, "qrc:/Controls/TLInfoDialog.qml",
                               { "title": "Info", "text": "Participant has been notified!" })
        }
        function onNotifyParticipantError() {
            Dialogs.openDialog(errorLoader, "qrc:/Controls/TLErrorDialog.qml",
                               { "title": "Error!", "text": "Participant has not been notified!" })
        }
    }
}
