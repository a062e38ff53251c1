import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../DocumentInfoPanel"
import "../FinishEditView"
import "../ParticipantsEditView"

// The editor's right-hand column until the step menu takes its place. A
// draft shows its two steps, the participants and the document's summary,
// as tabs; any other document shows its information panel. Each view is
// asked to show its initial state whenever it becomes the visible one.
Pane {
    id: steps
    objectName: "stepPanel"

    property var docModel: null
    readonly property bool draft: docModel !== null && docModel !== undefined && docModel.status === 0
    // The view shown now (null while none is loaded).
    readonly property var currentView: !draft ? infoLoader.item
                                              : tabs.currentIndex === 0 ? participantsLoader.item : finishLoader.item

    // The loaded views read their controllers from the application controller.
    function showInitialState(view) {
        if (view && view.controller && view.controller.docModel)
            view.controller.displayInitialState()
    }

    padding: 0
    onCurrentViewChanged: showInitialState(currentView)
    onDocModelChanged: showInitialState(currentView)

    background: Rectangle {
        color: "#ffffff"

        Rectangle {
            width: 1
            height: parent.height
            color: "#d0d4d9"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "stepTabs"
            Layout.fillWidth: true
            visible: steps.draft

            TabButton {
                objectName: "stepParticipants"
                text: qsTr("Participants")
            }
            TabButton {
                objectName: "stepFinish"
                text: qsTr("Finish")
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: steps.draft ? tabs.currentIndex : 2

            Loader {
                id: participantsLoader
                active: steps.draft
                sourceComponent: ManageParticipantsPanel {}
            }
            Loader {
                id: finishLoader
                active: steps.draft
                sourceComponent: TLFinishEditView {}
            }
            Loader {
                id: infoLoader
                active: !steps.draft && steps.docModel !== null
                sourceComponent: DocumentInfoPanel {}
            }
        }
    }

    // A view's controller may get the document after the view was shown.
    Connections {
        target: steps.currentView ? steps.currentView.controller : null
        ignoreUnknownSignals: true
        function onDocModelChanged() {
            steps.showInitialState(steps.currentView)
        }
    }
}
