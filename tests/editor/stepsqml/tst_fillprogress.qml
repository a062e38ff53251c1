import QtQuick 2.15
import QtTest 1.15
import "qrc:/Controls"
import com.tolvenard.app.controlls 1.0

// The signer's fill progress counts down as fields are filled: "You have 2 annotations to
// complete", then 1, then none left. The controller stands in for the panel's with its counts.
Item {
    id: root
    width: 300
    height: 100

    QtObject {
        id: signerPanel
        property int fillMode: AnnotationsPanelController.FillMode_Signer
        property int signedAnnotationsCount: 0
        property int totalDocumentParticipantsCount: 0
        property int withAssignedAnnotationsSignersCount: 0
        function annotationsCount() { return 2 }
        function remainingAnnotationsCount() { return Math.max(0, annotationsCount() - signedAnnotationsCount) }
    }

    AnnotationsFillProgressView {
        id: progress
        width: parent.width
        controller: signerPanel
    }

    TestCase {
        name: "AnnotationsFillProgress"
        when: windowShown

        function test_countsDownAsFieldsAreFilled() {
            var text = findChild(progress, "fillProgressText")
            verify(text !== null)
            compare(text.text, "You have 2 annotations to complete")
            signerPanel.signedAnnotationsCount = 1
            compare(text.text, "You have 1 annotation to complete")
            signerPanel.signedAnnotationsCount = 2
            compare(text.text, "All annotations are complete")
            signerPanel.signedAnnotationsCount = 0
            compare(text.text, "You have 2 annotations to complete")
        }
    }
}
