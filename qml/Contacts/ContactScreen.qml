import QtQuick 2.15
import QtQuick.Controls 2.15

// The contacts; a label until the contacts screen is written.
Item {
    objectName: "contactScreen"

    Label {
        anchors.centerIn: parent
        text: "Contacts"
        color: "#848484"
        font.pixelSize: 16
    }
}
