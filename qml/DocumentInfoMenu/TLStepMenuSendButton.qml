import QtQuick 2.15
import QtQuick.Controls 2.15

// The send button as the step menu's column shows it: narrow, its caption on two lines when
// needed.
TLSendButton {
    id: button

    implicitHeight: 44
    font.pixelSize: 11

    contentItem: Label {
        text: button.text
        font: button.font
        color: button.highlighted ? "#ffffff" : "#1f5fa8"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
    background: Rectangle {
        radius: 4
        color: button.highlighted ? (button.down ? "#d0621f" : "#fa7830") : (button.down ? "#dce6f2" : "#eef3f9")
    }
}
