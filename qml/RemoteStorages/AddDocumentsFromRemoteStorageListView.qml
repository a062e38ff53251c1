import QtQuick 2.15
import QtQuick.Controls 2.15

// The entries of the folder shown ("documentsModel"), each click resolved to
// its identifier (entryClicked, entryDoubleClicked); the placeholder "There
// are no documents" when the folder is empty and nothing is loading.
ListView {
    id: view
    objectName: "remoteDocumentsView"

    property bool busy: false
    signal entryClicked(string entryId)
    signal entryDoubleClicked(string entryId)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: AddDocumentsFromRemoteStorageDelegate {
        onActivated: view.entryClicked(view.model.documentIdAtIndex(row))
        onDoubleActivated: view.entryDoubleClicked(view.model.documentIdAtIndex(row))
    }

    Label {
        objectName: "remoteEmptyLabel"
        anchors.centerIn: parent
        visible: view.count === 0 && !view.busy
        text: "There are no documents"
        color: "#848484"
    }
}
