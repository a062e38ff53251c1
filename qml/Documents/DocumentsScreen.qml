import QtQuick 2.15
import QtQuick.Controls 2.15
import DocumentsController 1.0

// The documents, templates and archive screens: the signing-state filter
// (documents only) above the grid of the chosen kind ("documentsController",
// "abstractItemModel").
Item {
    id: screen
    objectName: "documentsScreen"

    readonly property QtObject controller: typeof documentsController !== "undefined" ? documentsController : null
    readonly property QtObject listModel: typeof abstractItemModel !== "undefined" ? abstractItemModel : null

    TLDocumentsFilterView {
        id: filterView
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        controller: screen.controller
        visible: screen.controller !== null && screen.controller.documentsType === DocumentType.Documents
        height: visible ? implicitHeight : 0
    }

    DocumentsGridView {
        id: grid
        anchors.top: filterView.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        controller: screen.controller
        listModel: screen.listModel
    }

    Label {
        objectName: "noDocumentsLabel"
        anchors.centerIn: grid
        visible: grid.count === 0
        text: "No documents"
        color: "#848484"
    }
}
