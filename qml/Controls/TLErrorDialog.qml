import QtQuick 2.15
import QtQuick.Dialogs 1.3
import com.tolvenard.app.controlls 1.0

// The modal error message. It opens from the event loop once made, never
// inside the Loader that creates it; the timer dies with the item.
TLMessageDialog {
    id: dialog
    title: "Error!"
    standardButtons: StandardButton.Ok

    Timer {
        interval: 0
        running: true
        onTriggered: dialog.open()
    }
}
