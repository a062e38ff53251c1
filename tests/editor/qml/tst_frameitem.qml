import QtQuick 2.15
import QtTest 1.15
import "qrc:/EditDocumentWindow/EditDocumentView/Page/Annotations"

// The field frame over a real field (fixture: a text field at (61, 158, 153, 39) on a
// 612 x 792 page, its controller, the 84s the document manager broadcasts).
Item {
    id: root
    width: 720
    height: 900

    Item {
        id: page
        // Room around the page, so that moves past its edges stay in the window.
        x: 50
        y: 50
        width: 612
        height: 792
    }

    Component {
        id: frameComponent
        TLFrameItem {
            controller: fixture.controller
            annotationId: fixture.fieldId
            annotationType: 3
            pageIndex: 0
        }
    }

    TestCase {
        name: "FrameItem"
        when: windowShown

        property var frame: null

        function handle(name) {
            for (var i = 0; i < frame.children.length; ++i) {
                if (frame.children[i].objectName === name)
                    return frame.children[i]
            }
            return null
        }

        function initTestCase() {
            compare(fixture.error, "")
        }

        function init() {
            fixture.reset()
            frame = createTemporaryObject(frameComponent, page)
            verify(frame !== null)
            compare(Qt.rect(frame.x, frame.y, frame.width, frame.height), Qt.rect(61, 158, 153, 39))
            verify(frame.kernel.isEditable)
        }

        // A drag of 100 one-point moves changes only the frame while moving; the release
        // writes the kernel once: one FieldChanged event and one undo step, the rectangle moved 100 points.
        function test_dragWritesOnceOnRelease() {
            // Page coordinates: the frame moves under the mouse.
            var x0 = frame.x + frame.width / 2
            var y0 = frame.y + frame.height / 2
            mousePress(page, x0, y0, Qt.LeftButton)
            for (var i = 1; i <= 100; ++i)
                mouseMove(page, x0 + i, y0, -1, Qt.LeftButton)
            compare(fixture.fieldChangedEvents(), 0, "a kernel write while moving")
            compare(frame.x, 161)
            mouseRelease(page, x0 + 100, y0, Qt.LeftButton)
            compare(fixture.fieldChangedEvents(), 1)
            compare(fixture.stepsToUndo(), 1)
            fuzzyCompare(fixture.kernelRect().x, 161 / 612, 1e-12)
            compare(fixture.kernelRect().y, 158 / 792, "the frame's other edges are written as they are")
        }

        // A click (press and release in place) writes nothing and records no step.
        function test_clickRecordsNothing() {
            mouseClick(frame, 10, 10, Qt.LeftButton)
            compare(fixture.fieldChangedEvents(), 0)
            compare(fixture.stepsToUndo(), 0)
            verify(fixture.controller.currentActiveAnnotation === frame)
        }

        // Dragging the bottom-right handle far up and left stops at the minimum size,
        // page width x the kind's ratios (text: 0.1 and 0.02); the release writes once.
        function test_resizeStopsAtMinimum() {
            var corner = handle("handleBottomRight")
            verify(corner !== null && corner.visible)
            var minimumWidth = fixture.pageWidth * frame.kernel.widthRatio
            var minimumHeight = fixture.pageWidth * frame.kernel.heightRatio
            var cornerX = frame.x + frame.width
            var cornerY = frame.y + frame.height
            mousePress(page, cornerX, cornerY, Qt.LeftButton)
            for (var i = 1; i <= 20; ++i)
                mouseMove(page, cornerX - i * 10, cornerY - i * 10, -1, Qt.LeftButton)
            fuzzyCompare(frame.width, minimumWidth, 1e-6)
            fuzzyCompare(frame.height, minimumHeight, 1e-6)
            compare(Qt.point(frame.x, frame.y), Qt.point(61, 158), "the top-left corner moved")
            compare(fixture.fieldChangedEvents(), 0)
            mouseRelease(page, cornerX - 200, cornerY - 200, Qt.LeftButton)
            compare(fixture.fieldChangedEvents(), 1)
            compare(fixture.stepsToUndo(), 1)
            fuzzyCompare(fixture.kernelRect().width, Math.round(minimumWidth) / 612, 1e-12)
        }

        // The top-left handle moved past the page's corner stops at the page edge, keeping
        // the bottom-right corner.
        function test_resizeStaysOnPage() {
            mousePress(page, 61, 158, Qt.LeftButton)
            for (var i = 1; i <= 10; ++i)
                mouseMove(page, 61 - i * 10, 158 - i * 20, -1, Qt.LeftButton)
            compare(Qt.point(frame.x, frame.y), Qt.point(0, 0))
            compare(Qt.size(frame.width, frame.height), Qt.size(61 + 153, 158 + 39))
            mouseRelease(page, -39, -42, Qt.LeftButton)
            compare(fixture.fieldChangedEvents(), 1)
        }

        // A field that is not editable has no handles and does not move: nothing is written.
        function test_notEditableHasNoHandles() {
            frame.kernel.isEditable = false
            var names = ["handleTopLeft", "handleTopRight", "handleBottomLeft", "handleBottomRight"]
            for (var n = 0; n < names.length; ++n)
                verify(!handle(names[n]).visible, names[n])
            mousePress(page, 81, 168, Qt.LeftButton)
            for (var i = 1; i <= 50; ++i)
                mouseMove(page, 81 + i, 168, -1, Qt.LeftButton)
            mouseRelease(page, 131, 168, Qt.LeftButton)
            compare(frame.x, 61)
            compare(fixture.fieldChangedEvents(), 0)
            compare(fixture.stepsToUndo(), 0)
        }
    }
}
