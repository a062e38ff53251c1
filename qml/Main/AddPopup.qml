import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import "../Controls"

// Where documents come from: PDF files of this computer (each up to 100 Mb)
// or one of the cloud storages (cloudChosen: the main form opens the cloud
// dialog for it).
Popup {
    id: popup
    objectName: "addPopup"
    padding: 6

    property QtObject menu: null
    property QtObject tracker: null

    // A cloud storage was chosen: 0 Google Drive, 1 OneDrive, 2 Box.
    signal cloudChosen(int service)

    // A file URL as a local path.
    function localPath(url) {
        var text = url.toString()
        return text.indexOf("file://") === 0 ? decodeURIComponent(text.substring(7)) : text
    }

    // The chosen files: PDF files go on, unless one of them is too large;
    // the message names those that are.
    function filesChosen(urls) {
        var paths = []
        for (var i = 0; i < urls.length; ++i) {
            var path = localPath(urls[i])
            if (path.toLowerCase().endsWith(".pdf"))
                paths.push(path)
        }
        var oversized = []
        for (var j = 0; j < paths.length; ++j) {
            if (menu.isFileSizeOversized(paths[j]))
                oversized.push(paths[j].substring(paths[j].lastIndexOf("/") + 1))
        }
        if (oversized.length > 0) {
            oversizeDialog.informativeText = oversized.join("\n")
            oversizeDialog.open()
            return
        }
        menu.addDocumentsFromExplorerDidClick(paths)
        if (tracker)
            tracker.sendEvent("SYSTEM-event", "add file - File Explorer", "File has been added from File Explorer")
    }

    function openCloud(service) {
        close()
        cloudChosen(service)
    }

    Column {
        spacing: 2
        ItemDelegate {
            objectName: "fromComputerItem"
            width: 200
            text: "From computer"
            onClicked: {
                popup.close()
                fileDialog.open()
            }
        }
        ItemDelegate {
            objectName: "googleDriveItem"
            width: 200
            text: "Google Drive"
            onClicked: popup.openCloud(0)
        }
        ItemDelegate {
            objectName: "oneDriveItem"
            width: 200
            text: "OneDrive"
            onClicked: popup.openCloud(1)
        }
        ItemDelegate {
            objectName: "boxItem"
            width: 200
            text: "Box"
            onClicked: popup.openCloud(2)
        }
    }

    StartFolderFileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Please choose one or more files"
        selectMultiple: true
        nameFilters: ["Pdf files (*.pdf)"]
        onAccepted: popup.filesChosen(fileUrls)
    }

    Dialogs.MessageDialog {
        id: oversizeDialog
        objectName: "oversizeDialog"
        title: "File not Accepted"
        text: "One or more files are too large. Acceptable size is up to 100 MB for each file."
        standardButtons: Dialogs.StandardButton.Ok
        onAccepted: fileDialog.open()
    }
}
