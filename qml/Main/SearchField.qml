import QtQuick 2.15
import QtQuick.Controls 2.15

// The search field: its hint names what the shown screen searches; Escape
// empties it.
TextField {
    id: field
    objectName: "searchField"
    property string hint: ""
    placeholderText: hint
    selectByMouse: true
    Keys.onEscapePressed: clear()
}
