import QtQuick 2.15
import QtTest 1.15
import com.tolvenard.app.controlls 1.0
import "qrc:/DocumentInfoMenu"
import "qrc:/AnnotationsEditView"
import CQTest 1.0

// The step menu's views over the fixture's menu (a draft by the demo account with signers B and
// C, both with fields, so it may be sent): the step buttons each menu state shows, the send
// button's caption and visibility for the open and the recommended step and while the file
// opens, the analytics label the fields panel sends per field kind, and the editor's menu
// showing the panel of whichever step is marked open, however it came to be marked.
Item {
    id: root
    width: 480
    height: 640

    readonly property var menu: fixture.menu

    // Records what the panel reports instead of sending it.
    QtObject {
        id: recorder
        property var events: []
        function sendEvent(category, action, label) {
            events.push([category, action, label])
        }
    }

    TLDocumentInfoStepsView {
        id: steps
        anchors.right: parent.right
        width: 72
        height: parent.height
        menu: root.menu
        docModel: root.menu ? root.menu.authorDocInfoController.docModel : null
    }

    SignerAnnotationsPanel {
        id: panel
        anchors.left: parent.left
        width: 320
        height: parent.height
        controller: root.menu ? root.menu.annotationsPanelController : null
        menu: root.menu
        tracker: recorder
    }

    // The editor's menu, made per test that needs it: it opens panels as the open step moves.
    Component {
        id: editorMenu
        TLDocumentInfoMenu {
            width: 392
            height: 640
            menu: root.menu
        }
    }

    TestCase {
        name: "StepMenu"
        when: windowShown

        function find(node, name) {
            if (!node)
                return null
            if (node.objectName === name)
                return node
            var lists = [node.children, node.resources, node.contentChildren]
            for (var l = 0; l < lists.length; ++l) {
                if (!lists[l])
                    continue
                for (var i = 0; i < lists[l].length; ++i) {
                    var found = find(lists[l][i], name)
                    if (found)
                        return found
                }
            }
            return null
        }

        function item(node, name) {
            var found = find(node, name)
            verify(found !== null, "no " + name)
            return found
        }

        function initTestCase() {
            compare(fixture.error, "")
            verify(root.menu !== null)
            verify(fixture.settle())
        }

        function cleanup() {
            root.menu.menuState = TLDocumentInfoController.Prepeared
        }

        // The name of the panel `stepMenu` shows beside its steps, "" when none.
        function shownPanel(stepMenu) {
            var shown = stepMenu.panel
            return stepMenu.opened && shown && shown.visible && shown.width > 0 ? shown.objectName : ""
        }

        // Whenever a step is marked as the open one, its panel shows, also when the mark moves
        // after the menu has loaded without a click (as when what decides the step arrives late),
        // and when the menu was closed meanwhile.
        function test_panelFollowsTheOpenStep() {
            root.menu.isMenuOpened = false
            root.menu.openedStep = TLDocumentInfoController.Participants
            var stepMenu = createTemporaryObject(editorMenu, root)
            verify(stepMenu !== null)
            tryVerify(function() { return shownPanel(stepMenu) === "manageParticipantsPanel" }, TestTime.wait,
                      "at load: " + shownPanel(stepMenu))
            var moves = [
                { step: TLDocumentInfoController.Annotations, panel: "signerAnnotationsPanel", close: false },
                { step: TLDocumentInfoController.Finish, panel: "documentInfoPanel", close: false },
                { step: TLDocumentInfoController.Participants, panel: "manageParticipantsPanel", close: true },
                { step: TLDocumentInfoController.Annotations, panel: "signerAnnotationsPanel", close: true },
            ]
            for (var i = 0; i < moves.length; ++i) {
                if (moves[i].close)
                    root.menu.isMenuOpened = false
                root.menu.openedStep = moves[i].step
                tryVerify(function() { return shownPanel(stepMenu) === moves[i].panel }, TestTime.wait,
                          "step " + moves[i].step + " shows " + shownPanel(stepMenu))
            }
            root.menu.isMenuOpened = false
        }

        function test_stepsPerMenuState_data() {
            return [
                { tag: "prepeared", state: TLDocumentInfoController.Prepeared,
                  shown: ["stepParticipants", "stepAnnotations", "stepFinish"] },
                { tag: "signing", state: TLDocumentInfoController.Signing,
                  shown: ["stepAnnotations", "stepFinish"] },
                { tag: "signed", state: TLDocumentInfoController.Signed, shown: ["stepFinish"] },
            ]
        }

        // Each menu state shows its steps and no other; a click opens the clicked step.
        function test_stepsPerMenuState(data) {
            root.menu.menuState = data.state
            var names = ["stepParticipants", "stepAnnotations", "stepFinish"]
            for (var i = 0; i < names.length; ++i)
                compare(item(steps, names[i]).visible, data.shown.indexOf(names[i]) >= 0, names[i])
            var last = item(steps, data.shown[data.shown.length - 1])
            mouseClick(last)
            compare(root.menu.openedStep, last.step)
            verify(last.opened)
            verify(root.menu.isMenuOpened)
        }

        function test_sendButton_data() {
            return [
                { tag: "send recommended", opened: TLDocumentInfoController.Annotations,
                  hint: TLDocumentInfoController.Send, visible: true, text: "Send" },
                { tag: "next step recommended", opened: TLDocumentInfoController.Participants,
                  hint: TLDocumentInfoController.Finish, visible: true, text: "Next step" },
                { tag: "recommended step open", opened: TLDocumentInfoController.Finish,
                  hint: TLDocumentInfoController.Finish, visible: false, text: "Next step" },
                { tag: "past the recommended step", opened: TLDocumentInfoController.Send,
                  hint: TLDocumentInfoController.Finish, visible: false, text: "Next step" },
            ]
        }

        // Shown while the open step comes before the recommended one; "Send" only when sending is
        // recommended. "Next step" opens the recommended step.
        function test_sendButton(data) {
            root.menu.openedStep = data.opened
            root.menu.hintStep = data.hint
            var button = item(steps, "sendButton")
            compare(button.visible, data.visible)
            compare(button.text, data.text)
            if (data.visible && data.hint !== TLDocumentInfoController.Send) {
                mouseClick(button)
                compare(root.menu.openedStep, data.hint)
            }
        }

        // The editor while the document's file opens: "Send" is not shown until the pages are
        // known (no value's fit is before), "Next step" is.
        function test_sendButtonWhileTheFileOpens() {
            var opener = Qt.createQmlObject("import QtQuick 2.15; QtObject { property bool isPDFOpening: true }",
                                            root)
            steps.docController = opener
            var button = item(steps, "sendButton")
            root.menu.openedStep = TLDocumentInfoController.Annotations
            root.menu.hintStep = TLDocumentInfoController.Send
            compare(button.visible, false)
            opener.isPDFOpening = false
            compare(button.visible, true)
            compare(button.text, "Send")
            opener.isPDFOpening = true
            root.menu.hintStep = TLDocumentInfoController.Finish
            compare(button.visible, true)
            compare(button.text, "Next step")
            steps.docController = null
            opener.destroy()
        }

        function test_panelAnalytics_data() {
            return [
                { tag: "signature", row: 0, label: "Add signature was clicked" },
                { tag: "initials", row: 1, label: "Add initials was clicked" },
                { tag: "date", row: 2, label: "Add date was clicked" },
                { tag: "checkmark", row: 3, label: "Add checkmark was clicked" },
                { tag: "text", row: 4, label: "Add text was clicked" },
            ]
        }

        // The author's palette: a click on a kind reports "Add annotation" with the kind's label.
        function test_panelAnalytics(data) {
            var list = item(panel, "annotationsPanelList")
            tryCompare(list, "count", 5, TestTime.wait)
            list.positionViewAtIndex(data.row, ListView.Contain)
            var row = list.itemAtIndex(data.row)
            verify(row !== null)
            recorder.events = []
            mouseClick(row)
            compare(recorder.events.length, 1)
            compare(recorder.events[0], ["UI_event", "Add annotation", data.label])
        }
    }
}
