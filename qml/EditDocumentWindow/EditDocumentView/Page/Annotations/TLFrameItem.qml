import QtQuick 2.15
import com.tolvenard.app.controlls 1.0
import Theme 1.0

// One field on a page: the field's kind item (loaded by kind), its tint, border and owner
// badge, a drag area and four resize handles. Moving and resizing change only this item's
// geometry; the release writes the new rectangle to the kernel once (nothing when it did not
// change, so a click records no step). x, y, width and height are assigned from the field's
// frame, never bound, so a drag has no binding to break. isNeedUpdate is TLItemFrame's: each
// write of true refreshes the kind item once.
TLItemFrame {
    id: frame
    objectName: "fieldFrame"

    property string annotationId
    property int annotationType
    property int pageIndex
    property var controller: null
    // The kind item; null until loaded (and for a kind without one).
    readonly property TLAnnotationItem field: fieldLoader.item
    readonly property color fieldColor: field ? field.color : "transparent"
    readonly property bool isFieldEditable: field ? field.isEditable : false
    readonly property size pageSize: controller ? controller.pageSize(pageIndex) : Qt.size(0, 0)
    readonly property real pageWidth: pageSize.width
    readonly property real pageHeight: pageSize.height
    readonly property real minimumWidth: field ? pageWidth * field.widthRatio : 0
    readonly property real minimumHeight: field ? pageWidth * field.heightRatio : 0
    readonly property bool isActive: controller !== null && controller.currentActiveAnnotation === frame
    readonly property bool isHovered: dragArea.containsMouse || border.isHovered
    // The field shows less than its content (a text or date larger than the field).
    readonly property bool contentOverflows: field !== null && field.contentOverflows === true

    // released() (after a drag or resize ended, whether or not the kernel was written) and
    // tapped() (a left press and release that moved nothing, the second click of a double
    // click excepted) are TLItemFrame's, as are syncFromField(), isMoved() and commit().

    // A right click on the field.
    signal contextMenuRequested()
    // A left double-click: the field's edit, as the menu's first entry.
    signal editRequested()

    function select() {
        if (controller)
            controller.currentActiveAnnotation = frame
    }

    // A tap on a check box the user may fill ticks or unticks it.
    onTapped: {
        if (field && annotationType === TLAnnotationItem.AnnotationCheckbox && field.isContentEditable)
            field.requestEdit()
    }

    Loader {
        id: fieldLoader
        anchors.fill: parent
        sourceComponent: {
            switch (frame.annotationType) {
            case TLAnnotationItem.AnnotationSignature:
            case TLAnnotationItem.AnnotationInitials:
                return imageKind
            case TLAnnotationItem.AnnotationText:
                return textKind
            case TLAnnotationItem.AnnotationDate:
                return dateKind
            case TLAnnotationItem.AnnotationCheckbox:
                return checkboxKind
            default:
                return null
            }
        }
        // Bound before the frame takes it, so that a refresh kept by the frame reads the field.
        onLoaded: {
            item.type = frame.annotationType
            item.margin = 1
            item.pageIndex = Qt.binding(function () { return frame.pageIndex })
            item.controller = Qt.binding(function () { return frame.controller })
            item.annotationId = Qt.binding(function () { return frame.annotationId })
            // Takes the field's frame, and follows it from now on.
            frame.kernel = item
        }
    }

    Component { id: textKind; TLTextAnnotation {} }
    Component { id: dateKind; TLDateAnnotation {} }
    Component { id: imageKind; TLImageAnnotation {} }
    Component { id: checkboxKind; TLCheckboxAnnotation {} }

    Rectangle {
        objectName: "tint"
        anchors.fill: parent
        color: frame.fieldColor
        opacity: 0.35
    }

    TLAnnotationBorder {
        id: border
        anchors.fill: parent
        color: frame.fieldColor
        isActive: frame.isActive
    }

    // Content that does not fit is never cut silently: a red outline and a tab with an ellipsis
    // under the field's bottom-right corner.
    Rectangle {
        objectName: "overflowMark"
        visible: frame.contentOverflows
        anchors.fill: parent
        color: "transparent"
        border.color: "#d93025"
        border.width: 1

        Rectangle {
            anchors.top: parent.bottom
            anchors.right: parent.right
            width: overflowText.implicitWidth + 6
            height: overflowText.implicitHeight
            color: "#d93025"
            radius: 2

            Text {
                id: overflowText
                anchors.centerIn: parent
                color: "white"
                font.pixelSize: 10
                font.bold: true
                text: "\u2026"
            }
        }
    }

    Rectangle {
        objectName: "ownerBadge"
        visible: frame.field !== null && !Qt.colorEqual(frame.fieldColor, Theme.publicAnnotationColor)
                 && badgeText.text.length > 0
        anchors.bottom: parent.top
        anchors.left: parent.left
        width: badgeText.implicitWidth + 8
        height: badgeText.implicitHeight + 4
        color: frame.fieldColor
        radius: 2

        Text {
            id: badgeText
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 10
            text: {
                if (!frame.field)
                    return ""
                if (!frame.isActive && !frame.isHovered)
                    return frame.field.initials
                var name = frame.field.ownerName
                return name.length > 20 ? name.substring(0, 20) + "..." : name
            }
        }
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        // Between a double-click and its release: that release is no tap of its own, so a double
        // click ticks a check box once rather than ticking and clearing it.
        property bool inDoubleClick: false
        anchors.fill: parent
        hoverEnabled: true
        drag.target: frame.isFieldEditable ? frame : null
        // Past the threshold the frame keeps its offset to the pointer (no lag behind it).
        drag.smoothed: false
        drag.minimumX: 0
        drag.minimumY: 0
        drag.maximumX: Math.max(0, frame.pageWidth - frame.width)
        drag.maximumY: Math.max(0, frame.pageHeight - frame.height)
        onPressed: frame.select()
        onReleased: {
            var secondClick = inDoubleClick
            inDoubleClick = false
            frame.endPress(secondClick)
        }
        onCanceled: {
            inDoubleClick = false
            frame.syncFromField()
        }
        onDoubleClicked: {
            inDoubleClick = true
            frame.editRequested()
        }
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

        visible: frame.isFieldEditable
        width: 8
        height: 8
        x: (atLeft ? 0 : frame.width) - width / 2
        y: (atTop ? 0 : frame.height) - height / 2
        color: "white"
        border.color: frame.fieldColor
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

}
