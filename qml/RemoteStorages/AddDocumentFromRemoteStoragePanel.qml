import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// The cloud storages' dialog window: one folder of the chosen service at a
// time, the breadcrumb above it, "Apply" to import the selected PDF or to
// upload the selected document into the folder shown. start() chooses the
// service and the mode and asks for the root listing; the window shows once
// the service is authorised. Reads "addDocumentsFromRemoteStoragesController".
// While the controller works (filesLoadingDidStart to filesLoadingDidEnd) a
// busy indicator covers the window and swallows its input; a finished
// download or upload closes it; a failure's text shows until the next start.
Window {
    id: panel
    objectName: "remoteStoragePanel"
    title: !authorised ? "Add documents from Remote Storage"
                       : (uploadMode ? "Upload documents to " : "Add documents from ")
                         + (controller ? controller.getControllerName() : "")
    modality: Qt.ApplicationModal
    visible: false
    width: 640
    height: 480
    minimumWidth: 420
    minimumHeight: 320
    color: "#ffffff"

    property QtObject controller: typeof addDocumentsFromRemoteStoragesController !== "undefined"
                                  ? addDocumentsFromRemoteStoragesController : null
    property QtObject tracker: null
    property bool uploadMode: false
    property bool authorised: false
    property bool busy: false
    // A file is selected in import mode: "Apply" may download it.
    property bool selected: false
    // The last failure's text, until the next start.
    property string failure: ""

    readonly property QtObject documents: controller ? controller.documentsModel : null

    function start(service, upload) {
        uploadMode = upload
        authorised = false
        selected = false
        failure = ""
        if (!controller)
            return
        controller.setController(service)
        controller.authoriseIfNotAndLoadRootFolderContent()
    }

    function clearSelection() {
        if (documents)
            documents.deselectAllDocuments()
        selected = false
    }

    function openFolder(id) {
        clearSelection()
        controller.loadDocumentsListForFolderWithID(id)
    }

    function download(id) {
        if (id === "")
            return
        if (tracker)
            tracker.sendEvent("SYSTEM-event", "add file - Google Drive", "File has been added from Google Drive")
        controller.downloadFileWithIdAndCreateDocument(id)
    }

    function entryClicked(id) {
        if (busy || !documents)
            return
        if (documents.isFolderWithId(id)) {
            openFolder(id)
            return
        }
        if (uploadMode)
            return
        if (documents.isDocumentSelectedWithId(id))
            documents.deselectDocumentWithId(id)
        else
            documents.selectDocumentWithId(id)
        selected = documents.isDocumentSelectedWithId(id)
    }

    function entryDoubleClicked(id) {
        if (busy || !documents || uploadMode || documents.isFolderWithId(id))
            return
        if (!documents.isDocumentSelectedWithId(id))
            documents.selectDocumentWithId(id)
        selected = true
        download(documents.getFirstSelectedDocumentId())
    }

    function apply() {
        if (busy || !controller)
            return
        if (uploadMode)
            controller.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder()
        else if (documents)
            download(documents.getFirstSelectedDocumentId())
    }

    onDocumentsChanged: selected = false

    Connections {
        target: panel.controller
        ignoreUnknownSignals: true
        function onAuthorizationInDriveDidEnd() {
            panel.authorised = true
            panel.show()
            panel.controller.activateWindow(panel)
        }
        function onFilesLoadingDidStart() { panel.busy = true }
        function onFilesLoadingDidEnd() { panel.busy = false }
        function onFileUploadingToDriveDidEnd() { panel.close() }
        function onFileDownloadingFromDriveDidEnd() { panel.close() }
        function onOperationFailed(text) { panel.failure = text }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: panel.close()
    }

    // The anchors to a parent below read it only while there is one: as the
    // window goes, its items lose their parents before they go themselves.
    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 16

        TLPathView {
            id: pathView
            anchors.top: parent ? parent.top : undefined
            anchors.left: parent ? parent.left : undefined
            anchors.right: parent ? parent.right : undefined
            pathModel: panel.controller ? panel.controller.folderPathModel : null
            onLevelUp: {
                if (panel.busy)
                    return
                panel.clearSelection()
                panel.controller.loadParentFolderConent()
            }
            onFolderChosen: {
                if (!panel.busy)
                    panel.openFolder(folderId)
            }
        }

        Rectangle {
            id: frame
            anchors.top: pathView.bottom
            anchors.topMargin: 8
            anchors.left: parent ? parent.left : undefined
            anchors.right: parent ? parent.right : undefined
            anchors.bottom: footer.top
            anchors.bottomMargin: 12
            border.color: "#e3e6ea"
            radius: 4

            AddDocumentsFromRemoteStorageListView {
                id: documentsView
                anchors.fill: parent
                anchors.margins: 1
                model: panel.documents
                busy: panel.busy
                onEntryClicked: panel.entryClicked(entryId)
                onEntryDoubleClicked: panel.entryDoubleClicked(entryId)
            }
        }

        Item {
            id: footer
            anchors.left: parent ? parent.left : undefined
            anchors.right: parent ? parent.right : undefined
            anchors.bottom: parent ? parent.bottom : undefined
            height: applyButton.implicitHeight

            Label {
                objectName: "remoteFailureLabel"
                anchors.left: parent ? parent.left : undefined
                anchors.right: buttons.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                visible: panel.failure !== ""
                text: panel.failure
                color: "#d0021b"
                elide: Text.ElideRight
            }

            Row {
                id: buttons
                anchors.right: parent ? parent.right : undefined
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                spacing: 8

                Button {
                    objectName: "remoteCancelButton"
                    text: "Cancel"
                    onClicked: panel.close()
                }
                Button {
                    id: applyButton
                    objectName: "remoteApplyButton"
                    text: "Apply"
                    highlighted: true
                    enabled: panel.uploadMode || panel.selected
                    onClicked: panel.apply()
                }
            }
        }
    }

    // Covers the window while the controller works: nothing is clicked twice.
    MouseArea {
        anchors.fill: parent
        visible: panel.busy
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: wheel.accepted = true

        BusyIndicator {
            objectName: "remoteBusyIndicator"
            anchors.centerIn: parent
            running: panel.busy
        }
    }
}
