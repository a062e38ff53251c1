import QtQuick 2.15
import QtQuick.Controls 2.15
import com.tolvenard.app.controlls 1.0

// One step of the step menu's column: its icon over its caption. Marked while its step is the
// open one ("opened"; not the button's own checked state, which a click would toggle and unbind),
// highlighted (an accent bar) while the menu recommends it; a click opens the step.
AbstractButton {
    id: button

    property var menu: null
    property int step: TLDocumentInfoController.NotChoosen
    property url iconSource

    readonly property bool hinted: !!menu && menu.hintStep === step
    readonly property bool opened: !!menu && menu.openedStep === step
    implicitWidth: 72
    implicitHeight: 64
    hoverEnabled: true

    onClicked: {
        if (menu)
            menu.stepButtonClicked(step)
    }

    background: Rectangle {
        color: button.opened ? "#e3eefa" : button.hovered ? "#f0f2f5" : "transparent"

        Rectangle {
            objectName: "hintMark"
            visible: button.hinted
            width: 3
            height: parent.height
            color: "#fa7830"
        }
    }

    contentItem: Column {
        spacing: 4
        topPadding: 8

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 24
            height: 24
            sourceSize: Qt.size(24, 24)
            source: button.iconSource
            // Not kept in the process-wide image cache: these images go with the menu.
            cache: false
            opacity: button.opened || button.hinted ? 1.0 : 0.6
        }
        Label {
            width: button.width - 4
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: button.text
            font.pixelSize: 10
            color: button.hinted ? "#d0621f" : button.opened ? "#1f5fa8" : "#333333"
        }
    }
}
