import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0

// The progress at the foot of the fields step: for the author, how many signers own at least one
// field; for a signer, how many of their fields are filled.
ColumnLayout {
    id: view
    objectName: "annotationsFillProgress"

    property var controller: null
    readonly property bool author: !!controller && controller.fillMode === AnnotationsPanelController.FillMode_Author
    // The controller's row count and the signer's fields still to fill, re-read whenever its rows
    // or its count of completed fields change.
    property int fieldCount: 0
    property int remaining: 0

    function recount() {
        fieldCount = controller ? controller.annotationsCount() : 0
        remaining = controller ? controller.remainingAnnotationsCount() : 0
    }

    spacing: 6
    onControllerChanged: recount()
    Component.onCompleted: recount()

    Connections {
        target: view.controller
        ignoreUnknownSignals: true
        function onModelReset() { view.recount() }
        function onRowsInserted() { view.recount() }
        function onRowsRemoved() { view.recount() }
        function onSignedAnnotationsCountChanged() { view.recount() }
    }

    Label {
        objectName: "fillProgressText"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: view.author ? qsTr("Each signer must have at least 1 annotation")
              : view.remaining === 0 && view.fieldCount > 0 ? qsTr("All annotations are complete")
              : qsTr("You have ") + view.remaining
                + (view.remaining === 1 ? qsTr(" annotation to complete") : qsTr(" annotations to complete"))
    }
    ProgressBar {
        objectName: "fillProgressBar"
        Layout.fillWidth: true
        from: 0
        to: Math.max(1, view.author ? (view.controller ? view.controller.totalDocumentParticipantsCount : 0)
                                    : view.fieldCount)
        value: !view.controller ? 0 : view.author ? view.controller.withAssignedAnnotationsSignersCount
                                                  : view.controller.signedAnnotationsCount
    }
}
