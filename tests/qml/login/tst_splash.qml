import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The splash window closes itself when the automatic sign-in ends either way
// or the account needs its names, and not on other signals.
TestCase {
    name: "Splash"
    when: windowShown

    property var win: null

    function init() {
        signInController.reset()
        var component = Qt.createComponent("qrc:/Main/SplashScreen.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true, TestTime.wait)
    }

    function cleanup() {
        win.destroy()
        win = null
    }

    function test_closes_data() {
        return [
            { tag: "autoLoginSuccess", emit: "autoLoginSuccess" },
            { tag: "autoLoginError", emit: "autoLoginError" },
            { tag: "updateInfoRequired", emit: "updateInfoRequired" },
        ]
    }

    function test_closes(row) {
        signInController.loginSuccess()
        signInController.showLoginScreen()
        compare(win.visible, true)
        signInController[row.emit]()
        tryCompare(win, "visible", false, TestTime.wait)
    }
}
