import QtQuick 2.15
import QtQuick.Dialogs 1.3

// The modal error message; opens as soon as it is made.
MessageDialog {
    title: "Error!"
    icon: StandardIcon.Critical
    modality: Qt.ApplicationModal
    standardButtons: StandardButton.Ok
    Component.onCompleted: open()
}
