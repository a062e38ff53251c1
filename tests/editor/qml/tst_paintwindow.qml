import QtQuick 2.15
import QtTest 1.15
import com.tolvenard.app.controlls 1.0
import "qrc:/Controls"
import "qrc:/Controls/PaintView"
import CQTest 1.0

// The drawing surface and the drawing window driven by the mouse (fixture: the signed-in
// user's signature store, a signature field of that user, and the answer to the next message
// box).
Item {
    id: root
    width: 900
    height: 800

    Component {
        id: surfaceComponent
        UIPaintView {
            width: 600
            height: 500
        }
    }

    Component {
        id: windowComponent
        CQPaintWindow {}
    }

    Component {
        id: fieldComponent
        TLAnnotationImage {
            controller: fixture.controller
            annotationId: fixture.signatureFieldId
            pageIndex: 0
        }
    }

    TestCase {
        name: "PaintWindow"
        when: windowShown

        // A stroke of a press, four moves far apart and a release, starting at (x, y).
        function stroke(target, x, y) {
            mousePress(target, x, y, Qt.LeftButton)
            for (var i = 1; i <= 4; ++i)
                mouseMove(target, x + i * 30, y + (i % 2 ? 25 : -5), -1, Qt.LeftButton)
            mouseRelease(target, x + 150, y + 30, Qt.LeftButton)
        }

        // Whether the surface paints ink where the first segment of stroke(view, 100, 100) runs.
        function inked(view) {
            return fixture.inkAt(view, 107, 106)
        }

        function initTestCase() {
            compare(fixture.error, "")
        }

        // Strokes drawn with the mouse make a cleared drawing changed and no longer empty.
        function test_mouseDrawingModifies() {
            var surface = createTemporaryObject(surfaceComponent, root)
            var view = surface.paintView
            view.clear()
            view.isModify = false
            verify(view.isEmpty)
            stroke(view, 100, 100)
            verify(view.isModify)
            verify(!view.isEmpty)
            verify(inked(view), "the stroke is not painted")
        }

        // Clear empties the drawing that was drawn.
        function test_clearEmpties() {
            var surface = createTemporaryObject(surfaceComponent, root)
            var view = surface.paintView
            stroke(view, 100, 100)
            verify(inked(view), "the stroke is not painted")
            var clearButton = findChild(surface, "paintClearButton")
            verify(clearButton !== null)
            mouseClick(clearButton)
            verify(view.isEmpty)
            verify(view.isModify)
            verify(!inked(view), "the drawing was not cleared")
        }

        // A drawing on a field's window that was never accepted outlives the program (a kill, a
        // lost display: the window just goes): the window opened again on that field shows it,
        // changed, with its notice; Cancel drops it, so the next opening shows the field as it is.
        function test_unacceptedDrawingComesBack() {
            var field = createTemporaryObject(fieldComponent, root)
            verify(field !== null)
            var window = createTemporaryObject(windowComponent, root)
            window.openFor(field, false)
            tryVerify(function() { return window.opened }, TestTime.wait)
            stroke(window.paintView, 100, 100)
            verify(window.paintView.isModify)
            window.destroy()

            window = createTemporaryObject(windowComponent, root)
            window.openFor(field, false)
            tryVerify(function() { return window.opened }, TestTime.wait)
            verify(window.draftRestored)
            verify(window.paintView.isModify)
            verify(!window.paintView.isEmpty)
            verify(findChild(window.footer, "paintDraftNotice").visible)
            mouseClick(findChild(window.footer, "paintCancelButton"))
            tryVerify(function() { return !window.visible }, TestTime.wait)

            window.openFor(field, false)
            tryVerify(function() { return window.opened }, TestTime.wait)
            verify(!window.draftRestored)
            verify(!window.paintView.isModify)
            verify(!findChild(window.footer, "paintDraftNotice").visible)
            window.close()
        }

        // Accepting a drawing on the user's own field fills the field and asks to keep it; the
        // answer Yes files it as the user's signature.
        function test_yesReachesSaveLegals() {
            verify(fixture.removeSignature())
            var field = createTemporaryObject(fieldComponent, root)
            verify(field !== null)
            verify(!fixture.signatureFieldFilled())
            var window = createTemporaryObject(windowComponent, root)
            window.openFor(field, false)
            tryVerify(function() { return window.opened }, TestTime.wait)
            for (var i = 0; i < 3; ++i)
                stroke(window.paintView, 100, 80 + i * 60)
            verify(window.paintView.isModify)
            var boxes = fixture.boxCount()
            fixture.answerNextBoxYes()
            var accept = findChild(window.footer, "paintAcceptButton")
            verify(accept !== null)
            mouseClick(accept)
            compare(fixture.boxCount(), boxes + 1, "no question was asked")
            tryVerify(function() { return fixture.hasSignature() }, TestTime.wait)
            verify(fixture.signatureFieldFilled())
            verify(field.kernelData !== "")
            tryVerify(function() { return !window.visible }, TestTime.wait)
        }
    }
}
