import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Theme 1.0
import com.tolvenard.app.controlls 1.0

// The drawing surface with its brushes, colours and Clear. The drawing is fitted into the
// space above the tool row; the mouse draws strokes on it.
Item {
    id: root

    property alias paintView: view

    implicitWidth: 480
    implicitHeight: 420

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TLPaintView {
                id: view
                objectName: "paintView"
                anchors.fill: parent
                isDrawBorders: true
                drawingScale: width > 0 && height > 0
                              ? Math.min(width / textureWidth, height / textureHeight) : 1
            }

            MouseArea {
                anchors.fill: view
                acceptedButtons: Qt.LeftButton
                preventStealing: true
                onPressed: view.startPoint(Qt.point(mouse.x, mouse.y))
                onPositionChanged: view.nextPoint(Qt.point(mouse.x, mouse.y))
                onReleased: view.endPoint(Qt.point(mouse.x, mouse.y))
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            Repeater {
                model: [
                    { name: "brushPen", text: "Pen", style: TLPaintView.PaintViewPen },
                    { name: "brushNarrow", text: "Nib", style: TLPaintView.PaintViewNarrow },
                    { name: "brushEraser", text: "Eraser", style: TLPaintView.PaintViewEarase }
                ]
                ToolButton {
                    objectName: modelData.name
                    text: modelData.text
                    checkable: true
                    checked: view.brushStyle === modelData.style
                    onClicked: view.brushStyle = modelData.style
                }
            }

            Item { Layout.preferredWidth: 12 }

            Repeater {
                model: [Theme.signatureColor1, Theme.signatureColor2, Theme.signatureColor3,
                        Theme.signatureColor4, Theme.signatureColor5]
                AbstractButton {
                    objectName: "paintColor" + index
                    implicitWidth: 22
                    implicitHeight: 22
                    onClicked: view.color = modelData
                    background: Rectangle {
                        radius: width / 2
                        color: modelData
                        border.width: view.colorIndex === index ? 3 : 1
                        border.color: view.colorIndex === index ? "#333333" : Theme.whiteTwoColor
                    }
                }
            }

            Item { Layout.fillWidth: true }

            Button {
                objectName: "paintClearButton"
                text: "Clear"
                flat: true
                onClicked: {
                    if (view.isModify || !view.isEmpty)
                        view.clear()
                }
            }
        }
    }
}
