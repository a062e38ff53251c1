import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Controls"
import "../Controls/PersonName.js" as PersonName

// The draft's summary step ("Document info"): the document's name and
// message, edited in place, its creation date and status, and one row per
// participant with its colour, its place in the signing order (when there is
// one) and its field count or "Observer". The controller is the step menu's
// summary controller unless the user of this view gives another.
Item {
    id: root
    objectName: "tLFinishEditView"

    property var controller: (typeof appController !== "undefined" && appController
                              && appController.infoController)
                             ? appController.infoController.authorDocInfoController : null
    readonly property var docModel: controller ? controller.docModel : null
    // Only a document this user may change takes a new name or message here: another
    // account's draft shared with this user shows both as they stand.
    readonly property bool changeable: !!docModel && docModel.editable

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Label {
            text: "Document info"
            font.bold: true
            font.pixelSize: 16
        }

        TextField {
            id: nameField
            objectName: "documentNameField"
            Layout.fillWidth: true
            placeholderText: "Enter document name"
            readOnly: !root.changeable
            selectByMouse: true
        }

        ModelTextBinding {
            field: nameField
            value: root.docModel ? root.docModel.name : ""
            onCommit: {
                if (root.controller)
                    root.controller.renameDocument(text)
            }
        }

        Label {
            text: "Created: " + (root.docModel ? Qt.formatDate(root.docModel.creationDate, "d MMMM yyyy") : "")
        }

        Label {
            text: "Status: " + (root.docModel ? root.docModel.statusToString : "")
        }

        TextArea {
            id: messageField
            objectName: "documentMessageField"
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            placeholderText: "Message to the participants"
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            readOnly: !root.changeable
        }

        ModelTextBinding {
            field: messageField
            value: root.docModel ? root.docModel.message : ""
            onCommit: {
                if (root.controller)
                    root.controller.setDocMessage(text)
            }
        }

        Label {
            text: "Participants"
            font.bold: true
        }

        ListView {
            id: participantsList
            objectName: "participantsSummaryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.controller ? root.controller.participantsModel : null
            delegate: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 40

                readonly property string rowTitle: titleText.text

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
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter

                    Label {
                        id: titleText
                        objectName: "participantTitle"
                        width: parent.width
                        elide: Text.ElideRight
                        text: {
                            var ordered = root.docModel && root.docModel.hasOrder
                            return (ordered ? (index + 1) + ". " : "")
                                    + PersonName.title(model.firstName, model.lastName, model.email)
                        }
                    }
                    Label {
                        width: parent.width
                        elide: Text.ElideRight
                        opacity: 0.7
                        visible: PersonName.hasName(model.firstName, model.lastName, model.email)
                        text: model.email
                    }
                }
            }
        }
    }

    // A press anywhere outside the two fields (on a label, on the participants list) ends the
    // editing, and a text changed there is handed on; the press itself goes on to what lies
    // under it.
    MouseArea {
        anchors.fill: parent
        z: 1
        onPressed: {
            if (!root.under(nameField, mouse) && !root.under(messageField, mouse))
                root.forceActiveFocus()
            mouse.accepted = false
        }
    }

    function under(field, mouse) {
        return field.contains(mapToItem(field, mouse.x, mouse.y))
    }
}
