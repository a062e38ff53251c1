import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0
import "../Controls/PaintView"
import "../Controls"
import "../Controls/Dialogs.js" as MessageDialogs

// The user's stored signature and initials: draw, import, save.
Item {
    id: screen
    objectName: "signaturesScreen"

    // Where the usage events go (the main window's tracker).
    property QtObject tracker: null
    // The view the file dialog imports into.
    property var importTarget: null
    // The answer of the save question: true keeps the user on this screen.
    property bool keepHere: false
    readonly property bool modified: signature.paintView.isModify || initials.paintView.isModify
    // A drawing left unsaved last time (the program quit or was ended) is shown again.
    property bool draftRestored: false

    function track(view, action, label) {
        if (tracker)
            tracker.sendEvent("UI_event", (view === signature.paintView ? "Signature " : "Initials ") + action,
                              (view === signature.paintView ? "Signature " : "Initials ") + label)
    }

    // Files each changed drawing as the stored image (a cleared one removes it).
    function saveAll() {
        var views = [signature.paintView, initials.paintView]
        for (var i = 0; i < views.length; ++i) {
            if (views[i].isModify) {
                if (views[i].save())
                    track(views[i], "Save", "has been saved")
                views[i].saveLegals()
            }
        }
    }

    // Reads the picture at `url` into `view`; a picture that cannot be used leaves it as it was
    // and the user is told why.
    function importPicture(view, url) {
        if (view.importFile(url))
            track(view, "Load", "has been loaded from file")
        else
            MessageDialogs.openDialog(importErrorLoader, "qrc:/Controls/TLErrorDialog.qml",
                                      { "text": view.importFailure })
    }

    function importInto(view) {
        importTarget = view
        importDialog.open()
    }

    // Drops the unsaved drawings: the stored images show again and no draft is kept.
    function discardChanges() {
        var views = [signature.paintView, initials.paintView]
        for (var i = 0; i < views.length; ++i) {
            views[i].discardDraft()
            if (views[i].isModify) {
                views[i].isModify = false
                views[i].loadFromKernel()
            }
        }
        draftRestored = false
    }

    // Asked before the main menu leaves this screen and before the program quits; false keeps
    // the user here.
    function requestClose() {
        if (!modified)
            return true
        // A box closed without an answer keeps the user here too.
        keepHere = true
        changesDialog.open()
        return !keepHere
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 24

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8

                Label {
                    text: "Signature"
                    font.pixelSize: 16
                    color: "#848484"
                }
                UIPaintView {
                    id: signature
                    objectName: "signatureView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Component.onCompleted: {
                        paintView.signatureType = TLPaintView.PaintViewSignature
                        paintView.draftName = "signature"
                        paintView.loadFromKernel()
                        if (paintView.restoreDraft())
                            screen.draftRestored = true
                    }
                }
                Button {
                    objectName: "importSignatureButton"
                    text: "Import"
                    onClicked: screen.importInto(signature.paintView)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8

                Label {
                    text: "Initials"
                    font.pixelSize: 16
                    color: "#848484"
                }
                UIPaintView {
                    id: initials
                    objectName: "initialsView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Component.onCompleted: {
                        paintView.signatureType = TLPaintView.PaintViewInitials
                        paintView.draftName = "initials"
                        paintView.loadFromKernel()
                        if (paintView.restoreDraft())
                            screen.draftRestored = true
                    }
                }
                Button {
                    objectName: "importInitialsButton"
                    text: "Import"
                    onClicked: screen.importInto(initials.paintView)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Label {
                objectName: "draftRestoredNotice"
                Layout.fillWidth: true
                visible: screen.draftRestored && screen.modified
                wrapMode: Text.WordWrap
                color: "#848484"
                text: "Your unsaved drawing from last time is shown again. Save it to keep it."
            }
            Button {
                objectName: "discardDraftButton"
                visible: screen.draftRestored && screen.modified
                text: "Discard"
                flat: true
                onClicked: screen.discardChanges()
            }
            Item {
                Layout.fillWidth: !(screen.draftRestored && screen.modified)
            }
            Button {
                objectName: "signaturesSaveButton"
                text: "Save"
                highlighted: true
                enabled: screen.modified
                onClicked: {
                    screen.saveAll()
                    screen.draftRestored = false
                }
            }
        }
    }

    StartFolderFileDialog {
        id: importDialog
        objectName: "importFileDialog"
        title: "Choose a picture"
        nameFilters: ["Images (*.jpg *.jpeg *.png *.bmp)"]
        onAccepted: {
            if (screen.importTarget)
                screen.importPicture(screen.importTarget, fileUrl.toString())
        }
    }

    Loader {
        id: importErrorLoader
        objectName: "importErrorLoader"
    }

    TLMessageDialog {
        id: changesDialog
        objectName: "saveChanges"
        title: "Save changes?"
        text: "Your signature or initials changed. Do you want to save the changes?"
        standardButtons: Dialogs.StandardButton.Yes | Dialogs.StandardButton.No | Dialogs.StandardButton.Cancel
        defaultButton: Dialogs.StandardButton.Yes
        escapeButton: Dialogs.StandardButton.Cancel
        onYes: {
            screen.saveAll()
            screen.keepHere = false
        }
        onNo: {
            screen.discardChanges()
            screen.keepHere = false
        }
    }
}
