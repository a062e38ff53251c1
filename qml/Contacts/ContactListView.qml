import QtQuick 2.15
import QtQuick.Controls 2.15

// A list of contacts over a contact list model ("contactListModel" unless
// told). A click makes a row current; Delete or Ctrl+Backspace asks for the
// current row's deletion through deleteRequested().
ListView {
    id: list
    objectName: "contactsList"

    property bool showStatus: false
    signal deleteRequested()

    clip: true
    focus: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Keys.onDeletePressed: list.deleteRequested()
    Keys.onPressed: {
        if (event.key === Qt.Key_Backspace && (event.modifiers & Qt.ControlModifier)) {
            event.accepted = true
            list.deleteRequested()
        }
    }

    delegate: ContactDelegate {
        width: ListView.view ? ListView.view.width : 0
        row: index
        firstName: model.firstName
        lastName: model.lastName
        email: model.email
        contactColor: model.color
        status: model.status
        showStatus: list.showStatus
        highlighted: ListView.isCurrentItem
        onClicked: {
            list.currentIndex = index
            list.forceActiveFocus()
        }
    }
}
