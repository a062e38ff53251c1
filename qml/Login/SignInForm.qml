import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import "../Controls/Dialogs.js" as Dialogs

// The login window's content: a toolbar, the current page and a busy
// indicator over it. The sign-in controller's signals switch the pages; its
// errors and notices open the error and information dialogs, which are made
// only when shown.
Item {
    id: form
    objectName: "signInForm"

    readonly property string signInPage: "SignInScreen.qml"
    readonly property string registrationPage: "RegistrationScreen.qml"
    readonly property string confirmEmailPage: "ConfirmEmailScreen.qml"
    readonly property string updateInfoPage: "UpdateInfoScreen.qml"

    property alias busy: busyIndicator.running

    function showPage(page) {
        pageLoader.source = page
    }

    function showError(text) {
        Dialogs.openDialog(errorDialogLoader, "qrc:/Controls/TLErrorDialog.qml", { "text": String(text) })
    }

    function showInfo(title, text) {
        Dialogs.openDialog(infoDialogLoader, "qrc:/Controls/TLInfoDialog.qml", { "title": title, "text": text })
    }

    ToolBar {
        id: toolBar
        anchors.left: form.left
        anchors.right: form.right
        anchors.top: form.top
        background: Rectangle {
            implicitHeight: 44
            color: "#2980cc"
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            spacing: 8

            Image {
                // The logo's pixels, drawn at build time, through the
                // resource provider: no image reader, decoder or plug-in
                // before this window's first frame (an SVG would load Qt SVG,
                // and a "qrc:" image every image-format plug-in).
                source: "image://resources/Images/logo.pixels"
                sourceSize.width: 24
                sourceSize.height: 24
            }
            Label {
                text: "Tolvenard Quill"
                color: "#ffffff"
                // The pages' button size: each size of its own is one more
                // font to load before the window's first frame.
                font.pixelSize: 15
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "closeButton"
                text: "\u2715"
                onClicked: form.Window.window.close()
                contentItem: Text {
                    text: parent.text
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        // The window has no frame: the toolbar moves it.
        DragHandler {
            target: null
            onActiveChanged: if (active) form.Window.window.startSystemMove()
        }
    }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.left: form.left
        anchors.right: form.right
        anchors.top: toolBar.bottom
        anchors.bottom: form.bottom
        focus: true
        source: form.signInPage
        onLoaded: {
            item.form = form
            // Each page opens with the focus in its first field.
            item.forceActiveFocus()
        }
    }

    Rectangle {
        anchors.fill: pageLoader
        visible: busyIndicator.running
        color: "#80ffffff"

        // Holds the page's input while a request runs.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            preventStealing: true
        }
    }

    BusyIndicator {
        id: busyIndicator
        objectName: "busyIndicator"
        anchors.centerIn: pageLoader
        running: false
        visible: running
    }

    Loader {
        id: errorDialogLoader
        objectName: "errorDialogLoader"
    }

    Loader {
        id: infoDialogLoader
        objectName: "infoDialogLoader"
    }

    Connections {
        target: errorDialogLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { errorDialogLoader.source = "" }) }
    }

    Connections {
        target: infoDialogLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { Qt.callLater(function() { infoDialogLoader.source = "" }) }
        function onRejected() { Qt.callLater(function() { infoDialogLoader.source = "" }) }
    }

    Connections {
        target: signInController

        function onShowLoginScreen() { form.showPage(form.signInPage) }
        function onShowRegistrationScreen() { form.showPage(form.registrationPage) }
        function onShowUpdateInfoScreen() {
            form.busy = false
            form.showPage(form.updateInfoPage)
        }
        function onUpdateInfoRequired() {
            form.busy = false
            form.showPage(form.updateInfoPage)
        }
        function onRegistrationSuccess() {
            form.busy = false
            form.showPage(form.confirmEmailPage)
        }
        function onLoginError(error_msg) {
            form.busy = false
            form.showError(error_msg)
        }
        function onRegistrationError(error_msg) {
            form.busy = false
            form.showError(error_msg)
        }
        function onUpdateInfoError(error_msg) {
            form.busy = false
            form.showError(error_msg)
        }
        function onRemindFail(error_msg) {
            form.busy = false
            form.showError(error_msg)
        }
        function onRemindSuccess() {
            var email = pageLoader.item && pageLoader.item.email !== undefined ? pageLoader.item.email : ""
            form.showInfo("Information", "Password recovery letter was sent to email " + email)
        }
    }
}
