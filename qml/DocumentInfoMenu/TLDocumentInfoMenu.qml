import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0

// The editor's step menu: the column of steps at the window's edge and, while the menu is
// open, the panel of the open step beside it (participants, fields, the draft's summary or the
// document's information). The panel is loaded when the menu reports its step opened, and the
// loaded item is handed back to the menu as its current view. The welcome window shows when
// the menu asks for it. The step marked open shows its panel, from the moment the editor opens.
Item {
    id: root
    objectName: "documentInfoMenu"

    property var menu: typeof appController !== "undefined" && appController && appController.infoController
                       ? appController.infoController : null
    property var docController: typeof appController !== "undefined" && appController ? appController.docController
                                                                                       : null
    readonly property var docModel: docController ? docController.docModel : null
    property QtObject tracker: null
    readonly property bool opened: !!menu && menu.isMenuOpened
    readonly property alias panel: stepPanelLoader.item

    // The document was sent: the window closes the editor.
    signal sent()

    // Loads `source` into the panel column with `properties` (nothing when it is there already).
    function showPanel(source, properties) {
        var url = Qt.resolvedUrl(source).toString()
        if (stepPanelLoader.source.toString() !== url || !stepPanelLoader.item)
            stepPanelLoader.setSource(url, properties || {})
    }

    // The step whose panel the column holds (NotChoosen while it holds none).
    property int panelStep: TLDocumentInfoController.NotChoosen

    // Whenever a step is marked as the open one, its panel shows, opened as a click on its
    // button opens it: when the editor loads, when the menu is handed in, and when the mark
    // moves without a click (what decides the step may be known only after the menu loaded).
    // A menu closed by its user stays closed until the mark moves.
    function openCurrentStep() {
        if (!menu)
            return
        var step = menu.openedStep
        if (step !== TLDocumentInfoController.Participants && step !== TLDocumentInfoController.Annotations
                && step !== TLDocumentInfoController.Finish)
            return
        if (menu.isMenuOpened && panelStep === step && stepPanelLoader.item)
            return
        menu.stepButtonClicked(step)
    }

    implicitWidth: opened ? 320 + 72 : 72
    clip: true

    onMenuChanged: Qt.callLater(openCurrentStep)
    Component.onCompleted: openCurrentStep()

    Connections {
        target: root.menu
        ignoreUnknownSignals: true
        function onOpenedStepChanged() {
            Qt.callLater(root.openCurrentStep)
        }
        function onParticipantsMenuOpened() {
            root.panelStep = TLDocumentInfoController.Participants
            root.showPanel("../ParticipantsEditView/ManageParticipantsPanel.qml", {"tracker": root.tracker})
            if (root.menu.participantController)
                root.menu.participantController.displayInitialState()
        }
        function onAnnotationsMenuOpened() {
            root.panelStep = TLDocumentInfoController.Annotations
            root.showPanel("../AnnotationsEditView/SignerAnnotationsPanel.qml",
                           {"tracker": root.tracker, "menu": root.menu})
            if (root.menu.annotationsPanelController)
                root.menu.annotationsPanelController.setTotalDocumentParticipantsCount()
        }
        function onFinishMenuOpened() {
            root.panelStep = TLDocumentInfoController.Finish
            if (root.docModel && root.docModel.status === 0) {
                root.showPanel("../FinishEditView/TLFinishEditView.qml")
                if (root.menu.authorDocInfoController)
                    root.menu.authorDocInfoController.displayInitialState()
            } else {
                if (root.menu.documentInfoController)
                    root.menu.documentInfoController.displayInitialState()
                root.showPanel("../DocumentInfoPanel/DocumentInfoPanel.qml")
            }
        }
        function onShowWelcomeWindow() {
            var component = Qt.createComponent("WelcomeWindow.qml")
            if (component.status !== Component.Ready) {
                console.warn("welcome window: " + component.errorString())
                return
            }
            var welcome = component.createObject(root, {
                "userColor": root.menu.userColor,
                "docModel": root.docModel,
                "docController": root.docController,
                "documentInfoController": root.menu.documentInfoController,
                "annotationsPanelController": root.menu.annotationsPanelController
            })
            welcome.closed.connect(welcome.destroy)
            welcome.open()
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            Layout.fillHeight: true
            Layout.fillWidth: true
            visible: root.opened
            padding: 0

            background: Rectangle {
                color: "#ffffff"

                Rectangle {
                    width: 1
                    height: parent.height
                    color: "#d0d4d9"
                }
            }

            Loader {
                id: stepPanelLoader
                objectName: "stepPanelLoader"
                anchors.fill: parent
                anchors.leftMargin: 1
                onItemChanged: {
                    if (root.menu)
                        root.menu.currentViewItem = item
                }
            }
        }

        TLDocumentInfoStepsView {
            Layout.fillHeight: true
            Layout.preferredWidth: 72
            menu: root.menu
            docModel: root.docModel
            docController: root.docController
            onSent: root.sent()
        }
    }
}
