import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0

// The step menu's column: the signed-in user's picture (or a disc in the user's colour), the
// steps the menu state offers (the author's draft: participants, fields and finish; a signer's
// document in signing: fields and finish; any other: finish only), and the send button at the
// bottom.
Rectangle {
    id: stepsView
    objectName: "documentInfoStepsView"

    property var menu: null
    property var docModel: null
    property var docController: null
    readonly property int menuState: menu ? menu.menuState : TLDocumentInfoController.Signed

    // The document was sent (the window closes the editor).
    signal sent()

    implicitWidth: 72
    color: "#ffffff"

    Rectangle {
        width: 1
        height: parent.height
        color: "#d0d4d9"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 64

            Rectangle {
                id: userDisc
                objectName: "stepMenuUser"
                anchors.centerIn: parent
                width: 36
                height: 36
                radius: 18
                color: stepsView.menu ? stepsView.menu.userColor : "#fa7830"

                readonly property var user: stepsView.menu ? stepsView.menu.userInfo : null

                Label {
                    anchors.centerIn: parent
                    visible: userPicture.status !== Image.Ready
                    color: "#ffffff"
                    font.bold: true
                    text: {
                        var user = userDisc.user
                        if (!user)
                            return ""
                        var name = user.displayName || user.email || ""
                        return name.length > 0 ? name.charAt(0).toUpperCase() : ""
                    }
                }
                Image {
                    id: userPicture
                    anchors.fill: parent
                    anchors.margins: 2
                    source: userDisc.user && userDisc.user.iconSource ? userDisc.user.iconSource : ""
                    fillMode: Image.PreserveAspectCrop
                    visible: status === Image.Ready
                }
            }
        }

        TLDocumentInfoStepButton {
            objectName: "stepParticipants"
            Layout.fillWidth: true
            menu: stepsView.menu
            step: TLDocumentInfoController.Participants
            text: qsTr("Participants")
            iconSource: "qrc:/Images/iconMenuContacts.svg"
            visible: stepsView.menuState === TLDocumentInfoController.Prepeared
        }
        TLDocumentInfoStepButton {
            objectName: "stepAnnotations"
            Layout.fillWidth: true
            menu: stepsView.menu
            step: TLDocumentInfoController.Annotations
            text: qsTr("Fields")
            iconSource: "qrc:/Images/iconMenuSignature.svg"
            visible: stepsView.menuState === TLDocumentInfoController.Prepeared
                     || stepsView.menuState === TLDocumentInfoController.Signing
        }
        TLDocumentInfoStepButton {
            objectName: "stepFinish"
            Layout.fillWidth: true
            menu: stepsView.menu
            step: TLDocumentInfoController.Finish
            // A draft's last step is its summary; any other document shows its information.
            text: stepsView.docModel && stepsView.docModel.status === 0 ? qsTr("Finish") : qsTr("Info")
            iconSource: "qrc:/Images/iconMenuDocuments.svg"
        }

        Item {
            Layout.fillHeight: true
        }

        TLStepMenuSendButton {
            Layout.fillWidth: true
            Layout.margins: 6
            menu: stepsView.menu
            docModel: stepsView.docModel
            docController: stepsView.docController
            onSent: stepsView.sent()
        }
    }
}
