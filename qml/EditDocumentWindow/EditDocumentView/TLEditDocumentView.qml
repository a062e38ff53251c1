import QtQuick 2.15
import QtQuick.Controls 2.15
import com.tolvenard.app.controlls 1.0
import Theme 1.0
import "../../ChooseSignerDialog"
import "../../Controls"

// The editing area: the scrolling pages on a grey ground, the field context menu with its font
// menu, and the windows that fill fields: text, date and drawing.
//
// The menu's entries: for the author on a field still being placed, "Edit" (signature and
// initials: "Add" while empty), "Font" (text and date), "Change signer" and "Delete" (check
// boxes: no "Edit" or "Font"); for anyone else the first entry only. "Edit" / "Add" is left out when the signed-in
// user may not fill the field; a menu without entries does not open. A field just placed asks
// who signs it, and "Change signer" asks again, both in the signer dialog. A double-click on a
// field does what its menu's "Edit" / "Add" does.
//
// In sign-help mode a hint above the pages says what to do next, and the view follows the
// controller's next field to fill (TLDocumentScrollView). A document whose PDF does not open shows
// a message in place of the pages.
Rectangle {
    id: view

    color: "#e6e6e6"

    property var docController: null
    // A document is bound but its PDF did not open: a message takes the pages' place.
    readonly property bool pdfFailed: !!docController && !!docController.docModel && !docController.isPDFValid
                                      && !docController.isPDFOpening

    // The document's pages are there (the window then asks the step menu for its welcome).
    signal documentViewCreated()

    Component.onCompleted: documentViewCreated()

    // Closes what this view opened (the menus and the edit windows); the window's close path
    // calls it.
    function closeSubWindows() {
        fontMenu.close()
        fieldMenu.close()
        textEditWindow.close()
        dateEditWindow.close()
        paintWindow.close()
        signerDialog.close()
    }

    function isTextKind(type) {
        return type === TLAnnotationItem.AnnotationText || type === TLAnnotationItem.AnnotationDate
    }

    function isImageKind(type) {
        return type === TLAnnotationItem.AnnotationSignature || type === TLAnnotationItem.AnnotationInitials
    }

    // The field's edit: a window for text, date, and signature or initials that asks for a
    // drawing; a check box toggles.
    function editField(frame) {
        var field = frame ? frame.kernel : null
        if (!field)
            return
        var type = frame.annotationType
        if (type === TLAnnotationItem.AnnotationText) {
            textEditWindow.openFor(field)
        } else if (type === TLAnnotationItem.AnnotationDate) {
            dateEditWindow.openFor(field)
        } else if (isImageKind(type)) {
            if (field.requestEdit())
                paintWindow.openFor(field, Qt.colorEqual(field.color, Theme.publicAnnotationColor))
        } else if (type === TLAnnotationItem.AnnotationCheckbox) {
            field.requestEdit()
        }
    }

    // Whether the menu of `frame`'s field has its "Edit" / "Add" entry.
    function hasEditEntry(frame) {
        var field = frame ? frame.kernel : null
        var type = frame ? frame.annotationType : 0
        return field !== null && (isTextKind(type) || isImageKind(type)) && field.isContentEditable
    }

    // A double-click does what the menu's "Edit" / "Add" does, where the menu has it.
    function editFromDoubleClick(frame) {
        if (view.docController && hasEditEntry(frame))
            editField(frame)
    }

    // Opens the context menu for `frame`, with the entries its field and the user allow.
    function openFieldMenu(frame) {
        var field = frame ? frame.kernel : null
        if (!view.docController || !field)
            return
        var type = frame.annotationType
        var placing = view.docController.isAuthor && field.isEditable
        var hasEdit = hasEditEntry(frame)
        var hasFont = placing && isTextKind(type)
        var hasChangeSigner = placing
        var hasDelete = placing
        if (!hasEdit && !hasFont && !hasChangeSigner && !hasDelete)
            return
        fieldMenu.frame = frame
        fieldMenu.annotationId = frame.annotationId
        fieldMenu.hasEdit = hasEdit
        fieldMenu.hasChangeSigner = hasChangeSigner
        fieldMenu.hasDelete = hasDelete
        editItem.text = isImageKind(type) && field.isPlaceholder ? qsTr("Add") : qsTr("Edit")
        fieldMenu.showFontEntry(hasFont)
        fieldMenu.popup()
    }

    // Below the sign-help hint while it shows, so that the hint covers nothing of the pages.
    TLDocumentScrollView {
        id: scrollView
        anchors.top: signHelpHint.visible ? signHelpHint.bottom : parent.top
        anchors.topMargin: signHelpHint.visible ? signHelpHint.anchors.topMargin : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !view.pdfFailed
        docController: view.docController
        onFieldContextMenuRequested: function (frame) {
            view.openFieldMenu(frame)
        }
        onFieldEditRequested: function (frame) {
            view.editFromDoubleClick(frame)
        }
    }

    Label {
        objectName: "pdfErrorMessage"
        visible: view.pdfFailed
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 16
        text: qsTr("This document cannot be shown: its PDF file does not open. It may be damaged.")
    }

    // Sign-help: what to do next, above the pages, until every field of the user's is filled.
    Rectangle {
        id: signHelpHint
        objectName: "signHelpHint"
        readonly property bool hasNext: !!view.docController && view.docController.nextAnnotationId !== ""
        visible: !!view.docController && view.docController.isSignHelpMode && !view.pdfFailed
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 8
        width: hintRow.implicitWidth + 24
        height: hintRow.implicitHeight + 12
        radius: 4
        color: "#fff4ec"
        border.color: "#d0621f"

        Row {
            id: hintRow
            anchors.centerIn: parent
            spacing: 12

            Label {
                objectName: "signHelpHintText"
                anchors.verticalCenter: parent.verticalCenter
                text: signHelpHint.hasNext ? qsTr("Fill in the highlighted field.")
                                          : qsTr("All your fields are filled. You can send the document.")
            }
            Button {
                objectName: "signHelpNextButton"
                visible: signHelpHint.hasNext
                text: qsTr("Go to field")
                flat: true
                onClicked: scrollView.leadToNext()
            }
        }
    }

    Connections {
        target: view.docController
        ignoreUnknownSignals: true
        function onShouldChoseOwnerForAnnotation(annotationId) {
            signerDialog.openFor(annotationId, true)
        }
    }

    // An entry that takes no room while hidden.
    component FieldMenuItem: MenuItem {
        height: visible ? implicitHeight : 0
    }

    Menu {
        id: fieldMenu
        objectName: "fieldMenu"

        // The frame and field the menu was opened on (the frame is null once it is gone).
        property var frame: null
        property string annotationId
        property bool hasEdit: false
        property bool hasChangeSigner: false
        property bool hasDelete: false
        property bool fontEntryShown: true

        // The font menu is the second entry while shown.
        function showFontEntry(shown) {
            if (shown === fontEntryShown)
                return
            if (shown)
                insertMenu(1, fontMenu)
            else
                takeMenu(1)
            fontEntryShown = shown
        }

        FieldMenuItem {
            id: editItem
            objectName: "editFieldItem"
            visible: fieldMenu.hasEdit
            text: qsTr("Edit")
            onTriggered: view.editField(fieldMenu.frame)
        }

        Menu {
            id: fontMenu
            objectName: "fontMenu"
            title: qsTr("Font")

            readonly property var field: fieldMenu.frame ? fieldMenu.frame.kernel : null

            MenuItem {
                objectName: "fontBoldItem"
                text: qsTr("Bold")
                checkable: true
                checked: fontMenu.field ? fontMenu.field.isBold === true : false
                onTriggered: {
                    var field = fontMenu.field
                    if (!field)
                        return
                    field.isBold = !field.isBold
                    field.changeFontStyleInKernel()
                }
            }
            MenuItem {
                objectName: "fontItalicItem"
                text: qsTr("Italic")
                checkable: true
                checked: fontMenu.field ? fontMenu.field.isItalic === true : false
                onTriggered: {
                    var field = fontMenu.field
                    if (!field)
                        return
                    field.isItalic = !field.isItalic
                    field.changeFontStyleInKernel()
                }
            }
            MenuItem {
                objectName: "fontBiggerItem"
                text: "A+"
                onTriggered: {
                    var field = fontMenu.field
                    if (!field)
                        return
                    field.fontSize = field.fontSize + 1
                    field.changeFontSizeInKernel()
                }
            }
            MenuItem {
                objectName: "fontSmallerItem"
                text: "A\u2212"
                onTriggered: {
                    var field = fontMenu.field
                    if (!field)
                        return
                    field.fontSize = field.fontSize - 1
                    field.changeFontSizeInKernel()
                }
            }
        }

        FieldMenuItem {
            objectName: "changeSignerItem"
            visible: fieldMenu.hasChangeSigner
            text: qsTr("Change signer")
            onTriggered: signerDialog.openFor(fieldMenu.annotationId, false)
        }

        FieldMenuItem {
            objectName: "deleteFieldItem"
            visible: fieldMenu.hasDelete
            text: qsTr("Delete")
            onTriggered: {
                if (view.docController)
                    view.docController.removeAnnotation(fieldMenu.annotationId)
            }
        }
    }

    TextEditWindow {
        id: textEditWindow
    }

    DateEditWindow {
        id: dateEditWindow
    }

    CQPaintWindow {
        id: paintWindow
    }

    ChooseSignerDialog {
        id: signerDialog
    }
}
