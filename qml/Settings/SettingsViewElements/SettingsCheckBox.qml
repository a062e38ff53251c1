import QtQuick 2.15
import QtQuick.Controls 2.15

// A check box of the settings screen: shows `value` and reports each change
// the user makes through `toggledTo`.
CheckBox {
    id: box

    property bool value: false
    signal toggledTo(bool checked)

    checked: value
    onToggled: toggledTo(checked)
    // A refused or changed value from the controller wins over the click.
    onValueChanged: checked = value

    contentItem: Text {
        text: box.text
        color: "#444444"
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator.width + box.spacing
    }
}
