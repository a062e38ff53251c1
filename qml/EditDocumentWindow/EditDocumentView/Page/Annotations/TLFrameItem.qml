import QtQuick 2.15
import com.tolvenard.app.controlls 1.0
import Theme 1.0

// One field on a page: the field item, its tint, border and owner badge, a drag area and
// four resize handles. Moving and resizing change only this item's geometry; the release
// writes the new rectangle to the kernel once (nothing when it did not change, so a click
// records no step). x, y, width and height are assigned from the field's frame, never bound,
// so a drag has no binding to break.
TLItemFrame {
    id: frame
    objectName: "fieldFrame"

    property string annotationId
    property int annotationType
    property int pageIndex
    // Written through to the field item: each write of true refreshes it once.
    property alias isNeedUpdate: field.isNeedUpdate
    property var controller: null
    readonly property size pageSize: controller ? controller.pageSize(pageIndex) : Qt.size(0, 0)
    readonly property real pageWidth: pageSize.width
    readonly property real pageHeight: pageSize.height
    readonly property real minimumWidth: pageWidth * field.widthRatio
    readonly property real minimumHeight: pageWidth * field.heightRatio
    readonly property bool isActive: controller !== null && controller.currentActiveAnnotation === frame
    readonly property bool isHovered: dragArea.containsMouse || border.isHovered

    // After a drag or resize ended (whether or not the kernel was written).
    signal released()
    // A right click on the field.
    signal contextMenuRequested()

    function syncFromField() {
        var r = field.annotationFrame
        frame.x = r.x
        frame.y = r.y
        frame.width = r.width
        frame.height = r.height
    }

    // The release: one kernel write when the rounded geometry differs from the field's frame.
    function commit() {
        var left = Math.round(frame.x)
        var top = Math.round(frame.y)
        var w = Math.round(frame.width)
        var h = Math.round(frame.height)
        var r = field.annotationFrame
        if (left !== r.x || top !== r.y || w !== r.width || h !== r.height)
            field.updateKernelRect(Qt.rect(left, top, w, h))
        syncFromField()
        frame.released()
    }

    function select() {
        if (controller)
            controller.currentActiveAnnotation = frame
    }

    TLAnnotationItem {
        id: field
        anchors.fill: parent
        controller: frame.controller
        type: frame.annotationType
        margin: 1
        pageIndex: frame.pageIndex
        annotationId: frame.annotationId
        widthRatio: {
            switch (frame.annotationType) {
            case TLAnnotationItem.AnnotationText:
            case TLAnnotationItem.AnnotationDate:
                return 0.1
            case TLAnnotationItem.AnnotationCheckbox:
                return 0.035
            default:
                return 0.13
            }
        }
        heightRatio: {
            switch (frame.annotationType) {
            case TLAnnotationItem.AnnotationText:
            case TLAnnotationItem.AnnotationDate:
                return 0.02
            case TLAnnotationItem.AnnotationCheckbox:
                return 0.035
            default:
                return 0.13 * 3 / 8
            }
        }
        onAnnotationFrameChanged: frame.syncFromField()
    }

    Rectangle {
        objectName: "tint"
        anchors.fill: parent
        color: field.color
        opacity: 0.35
    }

    TLAnnotationBorder {
        id: border
        anchors.fill: parent
        color: field.color
        isActive: frame.isActive
    }

    Rectangle {
        objectName: "ownerBadge"
        visible: !Qt.colorEqual(field.color, Theme.publicAnnotationColor) && badgeText.text.length > 0
        anchors.bottom: parent.top
        anchors.left: parent.left
        width: badgeText.implicitWidth + 8
        height: badgeText.implicitHeight + 4
        color: field.color
        radius: 2

        Text {
            id: badgeText
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 10
            text: {
                if (!frame.isActive && !frame.isHovered)
                    return field.initials
                var name = field.ownerName
                return name.length > 20 ? name.substring(0, 20) + "..." : name
            }
        }
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        hoverEnabled: true
        drag.target: field.isEditable ? frame : null
        // Past the threshold the frame keeps its offset to the pointer (no lag behind it).
        drag.smoothed: false
        drag.minimumX: 0
        drag.minimumY: 0
        drag.maximumX: Math.max(0, frame.pageWidth - frame.width)
        drag.maximumY: Math.max(0, frame.pageHeight - frame.height)
        onPressed: frame.select()
        onReleased: {
            if (field.isEditable)
                frame.commit()
        }
        onCanceled: frame.syncFromField()
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            frame.select()
            frame.contextMenuRequested()
        }
    }

    // A corner handle: dx and dy move the left (top) edge when `atLeft` (`atTop`), else the right
    // (bottom) edge; the size never goes below the minimum and the frame stays on the page.
    component Handle: Rectangle {
        id: handle
        property bool atLeft
        property bool atTop
        property real startX
        property real startY
        property real startWidth
        property real startHeight
        property point pressPoint

        visible: field.isEditable
        width: 8
        height: 8
        x: (atLeft ? 0 : frame.width) - width / 2
        y: (atTop ? 0 : frame.height) - height / 2
        color: "white"
        border.color: field.color
        border.width: 1

        MouseArea {
            anchors.fill: parent
            anchors.margins: -3
            preventStealing: true
            onPressed: function (mouse) {
                handle.startX = frame.x
                handle.startY = frame.y
                handle.startWidth = frame.width
                handle.startHeight = frame.height
                handle.pressPoint = mapToItem(frame.parent, mouse.x, mouse.y)
                frame.select()
            }
            onPositionChanged: function (mouse) {
                var p = mapToItem(frame.parent, mouse.x, mouse.y)
                var dx = p.x - handle.pressPoint.x
                var dy = p.y - handle.pressPoint.y
                if (handle.atLeft) {
                    var right = handle.startX + handle.startWidth
                    var nx = Math.max(0, Math.min(handle.startX + dx, right - frame.minimumWidth))
                    frame.x = nx
                    frame.width = right - nx
                } else {
                    frame.width = Math.max(frame.minimumWidth,
                                           Math.min(handle.startWidth + dx, frame.pageWidth - handle.startX))
                }
                if (handle.atTop) {
                    var bottom = handle.startY + handle.startHeight
                    var ny = Math.max(0, Math.min(handle.startY + dy, bottom - frame.minimumHeight))
                    frame.y = ny
                    frame.height = bottom - ny
                } else {
                    frame.height = Math.max(frame.minimumHeight,
                                            Math.min(handle.startHeight + dy, frame.pageHeight - handle.startY))
                }
            }
            onReleased: frame.commit()
            onCanceled: frame.syncFromField()
        }
    }

    Handle { objectName: "handleTopLeft"; atLeft: true; atTop: true }
    Handle { objectName: "handleTopRight"; atLeft: false; atTop: true }
    Handle { objectName: "handleBottomLeft"; atLeft: true; atTop: false }
    Handle { objectName: "handleBottomRight"; atLeft: false; atTop: false }

    Component.onCompleted: {
        frame.kernel = field
        syncFromField()
    }
}
