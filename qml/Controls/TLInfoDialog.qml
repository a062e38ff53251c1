import QtQuick 2.15
import QtQuick.Dialogs 1.3

// The modal information message; opens as soon as it is made.
MessageDialog {
    title: "Information!"
    icon: StandardIcon.Information
    modality: Qt.ApplicationModal
    standardButtons: StandardButton.Ok
    Component.onCompleted: open()
}
