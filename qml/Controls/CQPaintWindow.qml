import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0
import "PaintView"

// The drawing window of a signature or initials field. Accepting a changed drawing saves it,
// writes it into the field and, for a drawing that is not empty on a field that is not public,
// asks whether it becomes the user's stored image.
Dialog {
    id: window
    objectName: "paintWindow"

    // The field being filled (a TLAnnotationImage).
    property var field: null
    property bool isPublic: false
    // The drawing shown is a draft kept from last time.
    property bool draftRestored: false
    readonly property alias paintView: paint.paintView

    // After the window closed, accepted or not.
    signal finished()

    // The draft of the drawing for the field `id`: one per field, a name safe as a file name.
    function draftNameFor(id) {
        return id ? "field-" + String(id).replace(/[^A-Za-z0-9_-]/g, "_") : ""
    }

    // The view follows no stored image while it edits a field: a change of the stored one must
    // not replace what the field shows. The type is set only for saveLegals(). A drawing left
    // unaccepted for this field last time (the program quit or was ended) is shown again.
    function openFor(imageField, publicField) {
        field = imageField
        isPublic = publicField
        paint.paintView.signatureType = TLPaintView.PaintViewUnknown
        paint.paintView.draftName = draftNameFor(imageField ? imageField.annotationId : "")
        paint.paintView.source = imageField && imageField.kernelData ? imageField.kernelData : ""
        // As a new view: what the field shows, unchanged.
        paint.paintView.isModify = false
        paint.paintView.isEmpty = false
        draftRestored = paint.paintView.restoreDraft()
        open()
    }

    // Cancel: the drawing is dropped, its draft with it.
    function cancelDrawing() {
        paint.paintView.discardDraft()
        close()
    }

    function acceptDrawing() {
        var view = paint.paintView
        var target = field
        // A saved drawing drops its draft itself; an unchanged one has nothing to keep.
        if (!view.isModify)
            view.discardDraft()
        if (view.isModify && target) {
            view.save()
            target.kernelData = view.source.toString()
            target.storageDataInKernel()
            if (!view.isEmpty && !isPublic) {
                saveDialog.annotationType = target.type
                // Runs the question in a nested loop; Yes files the drawing.
                saveDialog.open()
            }
        }
        close()
    }

    title: field && field.type === 2 ? "Initials" : "Signature"
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 640
    height: 560
    anchors.centerIn: Overlay.overlay

    onClosed: {
        field = null
        draftRestored = false
        paint.paintView.draftName = ""
        finished()
    }

    UIPaintView {
        id: paint
        anchors.fill: parent
    }

    footer: Pane {
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8

            Label {
                objectName: "paintDraftNotice"
                Layout.fillWidth: true
                visible: window.draftRestored && paint.paintView.isModify
                elide: Text.ElideRight
                color: "#848484"
                text: "Your unaccepted drawing from last time."
            }
            Item {
                Layout.fillWidth: !(window.draftRestored && paint.paintView.isModify)
            }

            Button {
                objectName: "paintCancelButton"
                text: "Cancel"
                flat: true
                onClicked: window.cancelDrawing()
            }
            Button {
                objectName: "paintAcceptButton"
                text: "Accept"
                highlighted: true
                onClicked: window.acceptDrawing()
            }
        }
    }

    SaveSignatureDialog {
        id: saveDialog
        onYes: {
            var view = paint.paintView
            view.signatureType = annotationType === 2 ? TLPaintView.PaintViewInitials
                                                      : TLPaintView.PaintViewSignature
            view.saveLegals()
            view.signatureType = TLPaintView.PaintViewUnknown
        }
    }
}
