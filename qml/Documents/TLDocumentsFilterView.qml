import QtQuick 2.15
import QtQuick.Controls 2.15
import DocumentsController 1.0

// The documents screen's signing-state filter: all documents, those waiting
// for the user, those waiting for others. Each button shows and sets the
// controller's filterBySigningState.
Item {
    id: filterView
    objectName: "documentsFilterView"

    property QtObject controller: null
    readonly property int current: controller ? controller.filterBySigningState : DocumentType.AllDocuments

    implicitHeight: 48

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Repeater {
            model: [
                { name: "filterAll", text: "All", value: DocumentType.AllDocuments },
                { name: "filterWaitingForMe", text: "Waiting for me", value: DocumentType.WaitingForMe },
                { name: "filterWaitingForOthers", text: "Waiting for others", value: DocumentType.WaitingForOthers }
            ]
            delegate: Button {
                objectName: modelData.name
                text: modelData.text
                flat: true
                checkable: false
                checked: filterView.current === modelData.value
                font.bold: checked
                onClicked: {
                    if (filterView.controller)
                        filterView.controller.filterBySigningState = modelData.value
                }
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: "#dbdbdb"
    }
}
