import QtQuick 2.15
import QtQuick.Dialogs 1.3
import com.tolvenard.app.controlls 1.0

// The modal error message (callers give their own title). It opens from
// the event loop once made, outside the Loader that creates it and every QML
// handler: the window under it may close meanwhile (a quit).
TLMessageDialog {
    id: dialog
    title: "Error!"
    standardButtons: StandardButton.Ok

    Component.onCompleted: dialog.openLater()
}
