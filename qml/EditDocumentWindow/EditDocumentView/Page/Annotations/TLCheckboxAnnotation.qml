import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A check box field: a tick while checked.
TLAnnotationCheckbox {
    id: field
    widthRatio: 0.035
    heightRatio: widthRatio

    Canvas {
        objectName: "checkMark"
        anchors.fill: parent
        anchors.margins: Math.max(field.margin, Math.min(field.width, field.height) * 0.15)
        visible: field.kernelData === "Checked"
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.lineWidth = Math.max(1, Math.min(width, height) / 8)
            context.lineCap = "round"
            context.lineJoin = "round"
            context.strokeStyle = "black"
            context.beginPath()
            context.moveTo(width * 0.1, height * 0.55)
            context.lineTo(width * 0.4, height * 0.85)
            context.lineTo(width * 0.9, height * 0.15)
            context.stroke()
        }
    }
}
