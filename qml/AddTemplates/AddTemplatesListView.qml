import QtQuick 2.15
import QtQuick.Controls 2.15

// The add-templates dialog's documents ("addTemplatesItemModel"), selected as
// in the documents grid: a plain click selects only the document, control
// toggles it, shift selects the range from the anchor leaving out documents
// whose PDF is not here. A click on a document that is not here asks for the
// download prompt instead (promptRequested).
GridView {
    id: list
    objectName: "addTemplatesList"

    property QtObject controller: null
    property QtObject listModel: null
    signal promptRequested(int row)

    clip: true
    cellWidth: 160
    cellHeight: 220
    model: listModel
    ScrollBar.vertical: ScrollBar {}

    function cellClicked(row, modifiers, downloaded) {
        if (!listModel)
            return
        var shift = (modifiers & Qt.ShiftModifier) || (controller !== null && controller.isShiftPressed())
        var control = (modifiers & Qt.ControlModifier) || (controller !== null && controller.isControlPressed())
        if (shift) {
            listModel.selectDocumentWithShift(row, true)
            return
        }
        if (!downloaded) {
            list.promptRequested(row)
            return
        }
        if (!control)
            listModel.deselectAllDocuments()
        if (listModel.isDocumentSelected(row))
            listModel.deselectDocument(row)
        else
            listModel.selectDocument(row)
    }

    delegate: AddTemplatesDelegate {
        id: delegateCell
        onClicked: list.cellClicked(row, modifiers, delegateCell.downloaded)
        onPromptRequested: list.promptRequested(row)
    }
}
