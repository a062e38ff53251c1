import QtQuick 2.15
import QtQuick.Controls 2.15

// The editing area: the scrolling pages on a grey ground, and the field context menu.
Rectangle {
    id: view

    color: "#e6e6e6"

    property var docController: null

    // Closes what this view opened (the context menu); the window's close path calls it.
    function closeSubWindows() {
        fieldMenu.close()
    }

    TLDocumentScrollView {
        id: scrollView
        anchors.fill: parent
        docController: view.docController
        onFieldContextMenuRequested: function (frame) {
            if (!view.docController || !view.docController.isAuthor || !frame.kernel || !frame.kernel.isEditable)
                return
            fieldMenu.annotationId = frame.annotationId
            fieldMenu.popup()
        }
    }

    Connections {
        target: view.docController
        ignoreUnknownSignals: true
        function onShouldChoseOwnerForAnnotation(annotationId) {
            // The signer choice is not part of this window yet.
            console.log("owner choice asked for field " + annotationId)
        }
    }

    Menu {
        id: fieldMenu
        objectName: "fieldMenu"

        // The field the menu was opened on.
        property string annotationId

        MenuItem {
            objectName: "deleteFieldItem"
            text: qsTr("Delete")
            onTriggered: {
                if (view.docController)
                    view.docController.removeAnnotation(fieldMenu.annotationId)
            }
        }
    }
}
