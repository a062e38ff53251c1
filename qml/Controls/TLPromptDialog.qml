import QtQuick 2.15
import QtQuick.Dialogs 1.3
import com.tolvenard.app.controlls 1.0

// A question with Ok and Cancel; Escape cancels. Callers open() it.
TLMessageDialog {
    title: "Attention!"
    standardButtons: StandardButton.Cancel | StandardButton.Ok
    defaultButton: StandardButton.Ok
    escapeButton: StandardButton.Cancel
}
