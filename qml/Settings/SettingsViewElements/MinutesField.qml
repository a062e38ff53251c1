import QtQuick 2.15
import QtQuick.Controls 2.15

// The idle minutes: whole numbers from 1 to 999. Each acceptable edit is
// sent at once; an empty field reads 1 when the entry is accepted or the
// field loses the focus.
TextField {
    id: field

    property int value: 1
    signal minutesChosen(int minutes)

    implicitWidth: 48
    horizontalAlignment: TextInput.AlignHCenter
    selectByMouse: true
    color: "#444444"
    text: String(value)
    validator: RegularExpressionValidator { regularExpression: /^[1-9][0-9]{0,2}$/ }

    function settle() {
        if (!acceptableInput)
            text = "1"
        minutesChosen(parseInt(text, 10))
    }

    onTextEdited: if (acceptableInput) minutesChosen(parseInt(text, 10))
    onActiveFocusChanged: if (!activeFocus) settle()
    onValueChanged: if (!activeFocus) text = String(value)
    Keys.onReturnPressed: settle()
    Keys.onEnterPressed: settle()

    background: Rectangle {
        implicitHeight: 28
        radius: 3
        border.width: 1
        border.color: field.activeFocus ? "#2980cc" : "#dbdbdb"
    }
}
