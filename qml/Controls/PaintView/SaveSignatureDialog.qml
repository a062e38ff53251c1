import QtQuick 2.15
import QtQuick.Dialogs 1.3
import com.tolvenard.app.controlls 1.0

// Asks whether a drawing becomes the user's stored signature or initials. Its buttons are
// named after it ("saveSignatureYes", "saveSignatureNo").
TLMessageDialog {
    objectName: "saveSignature"

    // 1 signature, 2 initials.
    property int annotationType: 1
    readonly property string what: annotationType === 2 ? "initials" : "signature"

    title: annotationType === 2 ? "Save Initials" : "Save Signature"
    text: "Would you like to save the " + what + " for your account for further use?"
    standardButtons: StandardButton.Yes | StandardButton.No
    defaultButton: StandardButton.Yes
    escapeButton: StandardButton.No
}
