import QtQuick 2.15
import QtQuick.Controls 2.15

// A check box of the login pages in the style's look, its check mark drawn
// instead of read from the style's image file. That file is a PNG, and Qt
// offers any image it reads to every installed image-format plug-in before
// its own PNG reader, so one check box loaded all of them (gif, ico, jpeg,
// svg) before the login window's first frame.
CheckBox {
    id: control

    indicator: Rectangle {
        implicitWidth: 28
        implicitHeight: 28
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        color: control.down ? control.palette.light : control.palette.base
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? control.palette.highlight : control.palette.mid

        // The tick: a short and a long stroke meeting at the bottom.
        Item {
            objectName: "checkMark"
            anchors.centerIn: parent
            width: 14
            height: 14
            visible: control.checkState === Qt.Checked

            Rectangle {
                x: 2.6 - width / 2
                y: 10 - height / 2
                width: 6.8
                height: 2
                rotation: 52
                antialiasing: true
                color: control.palette.text
            }
            Rectangle {
                x: 8.6 - width / 2
                y: 6.6 - height / 2
                width: 15.4
                height: 2
                rotation: -58
                antialiasing: true
                color: control.palette.text
            }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 16
            height: 3
            color: control.palette.text
            visible: control.checkState === Qt.PartiallyChecked
        }
    }
}
