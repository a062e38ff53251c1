import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The main window keeps its place and size at the top level of the settings
// record, not in a group of its own, and keeps them when it goes.
TestCase {
    id: testCase
    name: "MainWindowGeometry"
    when: windowShown

    // What the record holds now: a fresh reader each time, `category` "" for the top level.
    function stored(category) {
        var reader = Qt.createQmlObject("import Qt.labs.settings 1.0; Settings { category: \"" + category
                                        + "\"; property int mainX: -1; property int mainWidth: -1 }",
                                        testCase)
        var values = { x: reader.mainX, width: reader.mainWidth }
        reader.destroy()
        return values
    }

    function test_geometryAtTopLevel() {
        withLeftMenuScreenController.reset()
        appController.reset()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        var win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        waitForRendering(win.contentItem)
        win.x = 61
        win.width = 1001
        tryVerify(function() { var v = stored(""); return v.x === 61 && v.width === 1001 }, TestTime.wait,
                  "stored " + JSON.stringify(stored("")))
        // A watcher inside the window says when the window is gone.
        var gone = false
        var watcher = Qt.createQmlObject("import QtQml 2.15; QtObject { property var done: null; "
                                         + "Component.onDestruction: if (done) done() }", win)
        watcher.done = function() { gone = true }
        win.destroy()
        tryVerify(function() { return gone }, TestTime.wait)
        compare(stored(""), { x: 61, width: 1001 })
        compare(stored("MainWindow"), { x: -1, width: -1 })
    }
}
