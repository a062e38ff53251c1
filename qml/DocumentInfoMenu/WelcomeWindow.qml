import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Shown to a signer who opens a document with nothing of theirs filled yet: who sent it, its
// name, message and date, whether the signers sign in turn, and how many fields wait for the
// signer. "Start" closes it and takes the signer to their first field to fill.
Popup {
    id: welcome
    objectName: "welcomeWindow"

    property color userColor: "#fa7830"
    property var docModel: null
    property var docController: null
    property var documentInfoController: null
    property var annotationsPanelController: null
    // The signer's fields still to fill, counted when the window opens as the fields panel counts
    // them (a date fills itself).
    property int fieldCount: 0

    readonly property var author: documentInfoController ? documentInfoController.authorModel : null

    modal: true
    focus: true
    width: 400
    anchors.centerIn: Overlay.overlay
    padding: 0
    closePolicy: Popup.CloseOnEscape

    // The author's card is read (or fetched) as the window opens; the line stays empty until
    // the author's name or e-mail is known.
    onAboutToShow: {
        fieldCount = annotationsPanelController ? annotationsPanelController.remainingAnnotationsCount() : 0
        if (documentInfoController)
            documentInfoController.displayInitialState()
    }

    contentItem: ColumnLayout {
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            color: welcome.userColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 10

            Label {
                text: qsTr("Welcome!")
                font.pixelSize: 20
                font.bold: true
            }
            Label {
                objectName: "welcomeAuthor"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                visible: text !== ""
                text: {
                    var a = welcome.author
                    if (!a)
                        return ""
                    var name = a.displayName || a.email || ""
                    return name !== "" ? qsTr("%1 asks you to sign this document.").arg(name) : ""
                }
            }
            Label {
                objectName: "welcomeDocumentName"
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.bold: true
                text: welcome.docModel ? welcome.docModel.name : ""
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                visible: text !== ""
                text: welcome.docModel ? welcome.docModel.message : ""
            }
            Label {
                color: "#666666"
                visible: text !== ""
                text: welcome.docModel && welcome.docModel.creationDate
                      ? qsTr("Sent %1").arg(Qt.formatDate(welcome.docModel.creationDate, Qt.DefaultLocaleShortDate))
                      : ""
            }
            Label {
                color: "#666666"
                visible: !!welcome.docModel && welcome.docModel.hasOrder
                text: qsTr("The signers sign in a fixed order.")
            }
            Label {
                objectName: "welcomeFieldCount"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: welcome.fieldCount === 1 ? qsTr("You have 1 field to fill.")
                                               : qsTr("You have %1 fields to fill.").arg(welcome.fieldCount)
            }
            Button {
                objectName: "welcomeStartButton"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Start")
                highlighted: true
                onClicked: {
                    welcome.close()
                    if (welcome.docController)
                        welcome.docController.startSigning()
                }
            }
        }
    }
}
