import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A signature or initials field: its image, kept in proportion.
TLAnnotationImage {
    id: field
    widthRatio: 0.13
    heightRatio: widthRatio * 3 / 8

    Image {
        objectName: "fieldImage"
        anchors.fill: parent
        anchors.margins: field.margin
        // A new drawing may reuse a file name: never shown from the cache.
        cache: false
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: field.kernelData
    }
}
