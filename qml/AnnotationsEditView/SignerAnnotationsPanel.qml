import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.tolvenard.app.controlls 1.0
import "../Controls"

// The fields step of the editor's menu. For the author of a draft, a palette of the five field
// kinds: a click places a field of that kind and asks for its owner. For a signer, their own
// fields with page and a mark once filled: a click scrolls the editor to the field, and the
// editor's current field is followed. The progress of either sits at the foot. The controller
// does the work; this file only lays it out.
Item {
    id: panel
    objectName: "signerAnnotationsPanel"

    property var menu: typeof appController !== "undefined" && appController ? appController.infoController : null
    property var controller: menu ? menu.annotationsPanelController : null
    property var docController: typeof appController !== "undefined" && appController ? appController.docController
                                                                                       : null
    // The usage tracker, when the window hands one in.
    property QtObject tracker: null
    readonly property bool signer: state === "SIGNER_FILL"
    readonly property alias list: list

    // The analytics label of a click on the palette row of `key`.
    function labelFor(key) {
        switch (key) {
        case "0":
            return "Add signature was clicked"
        case "1":
            return "Add initials was clicked"
        case "2":
            return "Add date was clicked"
        case "3":
            return "Add checkmark was clicked"
        default:
            return "Add text was clicked"
        }
    }

    // What a click on row `index` does (nothing outside the rows).
    function activate(index) {
        if (!controller || index < 0 || index >= list.count)
            return
        var key = controller.annotationIdAtIndex(index)
        if (!signer && tracker)
            tracker.sendEvent("UI_event", "Add annotation", labelFor(key))
        controller.selectAnnotationWithId(key)
    }

    state: controller && controller.fillMode === AnnotationsPanelController.FillMode_Author ? "AUTHOR_FILL"
                                                                                             : "SIGNER_FILL"
    states: [
        State { name: "AUTHOR_FILL" },
        State { name: "SIGNER_FILL" }
    ]

    implicitWidth: 320

    Connections {
        target: panel.docController
        ignoreUnknownSignals: true
        function onCurrentAnnotationIdChanged(currentAnnotationId) {
            if (panel.signer && panel.controller)
                panel.controller.updateSelection(currentAnnotationId)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            Label {
                objectName: "annotationsTitle"
                Layout.fillWidth: true
                text: panel.signer ? qsTr("Your annotations") : qsTr("Add annotations")
                font.bold: true
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "annotationPrev"
                visible: panel.signer
                enabled: list.currentIndex > 0
                text: "\u2039"
                onClicked: panel.activate(list.currentIndex - 1)
            }
            ToolButton {
                objectName: "annotationNext"
                visible: panel.signer
                enabled: list.currentIndex < list.count - 1
                text: "\u203a"
                onClicked: panel.activate(list.currentIndex + 1)
            }
            ToolButton {
                objectName: "annotationsClose"
                text: "\u2715"
                onClicked: {
                    if (panel.controller)
                        panel.controller.closeButtonDidClick()
                    if (panel.menu)
                        panel.menu.isMenuOpened = false
                }
            }
        }

        ListView {
            id: list
            objectName: "annotationsPanelList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: panel.controller
            currentIndex: panel.signer && panel.controller ? panel.controller.selectedIndex : -1
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row
                objectName: "annotationRow"
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                onClicked: panel.activate(index)

                contentItem: RowLayout {
                    spacing: 10

                    Image {
                        objectName: "annotationPreview"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        fillMode: Image.PreserveAspectFit
                        source: model.annotationTypePreviewSource ? "qrc:" + model.annotationTypePreviewSource : ""
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Label {
                            objectName: "annotationType"
                            Layout.fillWidth: true
                            text: model.typeString
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "annotationPage"
                            visible: panel.signer
                            text: model.pageLocationString
                            color: "#6b7280"
                            font.pixelSize: 11
                        }
                        Label {
                            objectName: "annotationIncomplete"
                            visible: panel.signer && !!model.incompleteReason
                            Layout.fillWidth: true
                            text: model.incompleteReason || ""
                            color: "#c62828"
                            font.pixelSize: 11
                            wrapMode: Text.WordWrap
                        }
                    }
                    Label {
                        objectName: "annotationDone"
                        visible: panel.signer && !model.isPlaceholder && !model.incompleteReason
                        text: "\u2713"
                        color: "#2e7d32"
                        font.bold: true
                    }
                }
            }
        }

        AnnotationsFillProgressView {
            Layout.fillWidth: true
            controller: panel.controller
        }
    }
}
