import QtQuick 2.15
import com.tolvenard.app.controlls 1.0
import "Annotations"

// One page of the open document at its size in points, scaled as a whole by the document
// scale: the page's image and one field frame per row of its field list.
TLPageItem {
    id: page

    property real documentScale: 1.0

    // A field frame asked for its context menu.
    signal fieldContextMenuRequested(var frame)
    // A field frame was double-clicked.
    signal fieldEditRequested(var frame)
    // `frame` holds the next field to fill and should be brought into view.
    signal leadRequested(var frame)

    width: controller ? Math.max(0, controller.pageSize(pageIndex).width) : 0
    height: controller ? Math.max(0, controller.pageSize(pageIndex).height) : 0
    scale: documentScale
    transformOrigin: Item.TopLeft

    // `frame` is the controller's next field to fill.
    function lead(frame) {
        if (controller)
            controller.nextAnnotation = frame
        leadRequested(frame)
    }

    TLImageDrawer {
        objectName: "pageDrawer"
        anchors.fill: parent
        image: page.image
    }

    Repeater {
        model: page.annotationsModel
        onItemAdded: page.announceReady()
        onItemRemoved: page.announceReady()

        delegate: Loader {
            active: page.isActive
            sourceComponent: Component {
                TLFrameItem {
                    id: fieldFrame
                    // This field is the user's next one to fill (sign-help, or the lead of Start).
                    readonly property bool isNextToFill: page.controller !== null && annotationId !== ""
                                                         && page.controller.nextAnnotationId === annotationId
                    onIsNextToFillChanged: {
                        if (isNextToFill)
                            page.lead(fieldFrame)
                    }
                    Component.onCompleted: {
                        // Straight to the page's C++ slot: the release is on the user's path.
                        released.connect(page.announceReady)
                        if (isNextToFill)
                            page.lead(fieldFrame)
                    }
                    controller: page.controller
                    pageIndex: page.pageIndex
                    annotationType: model.annotationType
                    annotationId: model.annotationId
                    isNeedUpdate: model.isNeedUpdate
                    onContextMenuRequested: page.fieldContextMenuRequested(this)
                    onEditRequested: page.fieldEditRequested(this)

                    Rectangle {
                        objectName: "signHelpMark"
                        visible: fieldFrame.isNextToFill
                        anchors.fill: parent
                        anchors.margins: -4
                        color: "transparent"
                        border.color: "#d0621f"
                        border.width: 3
                        radius: 3
                    }
                }
            }
        }
    }
}
