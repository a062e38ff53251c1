import QtQuick 2.15
import QtQuick.Controls 2.15

// The user's signature; a label until the signature painter is written.
Item {
    objectName: "signaturesScreen"

    Label {
        anchors.centerIn: parent
        text: "My signature"
        color: "#848484"
        font.pixelSize: 16
    }
}
