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
    readonly property alias paintView: paint.paintView

    // After the window closed, accepted or not.
    signal finished()

    // The view follows no stored image while it edits a field: a change of the stored one must
    // not replace what the field shows. The type is set only for saveLegals().
    function openFor(imageField, publicField) {
        field = imageField
        isPublic = publicField
        paint.paintView.signatureType = TLPaintView.PaintViewUnknown
        paint.paintView.source = imageField && imageField.kernelData ? imageField.kernelData : ""
        // As a new view: what the field shows, unchanged.
        paint.paintView.isModify = false
        paint.paintView.isEmpty = false
        open()
    }

    function acceptDrawing() {
        var view = paint.paintView
        var target = field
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
        finished()
    }

    UIPaintView {
        id: paint
        anchors.fill: parent
    }

    footer: Pane {
        RowLayout {
            anchors.right: parent.right
            spacing: 8

            Button {
                objectName: "paintCancelButton"
                text: "Cancel"
                flat: true
                onClicked: window.close()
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
