import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQml 2.15
import "../Controls"
import "../Controls/Dialogs.js" as Dialogs

// The address book ("contactsController", "contactListModel"): the list on
// the left, the current contact's details on the right, edited in place.
// Adding opens when the controller says so (addContactSelected); deleting
// asks first (Delete, Ctrl+Backspace or the Delete button). Errors of the
// controller show in the error dialog.
Item {
    id: screen
    objectName: "contactScreen"

    readonly property QtObject controller: typeof contactsController !== "undefined" ? contactsController : null
    readonly property QtObject listModel: typeof contactListModel !== "undefined" ? contactListModel : null
    readonly property int currentIndex: list.currentIndex
    // Bumped on every change of the rows: the current row's object is
    // fetched again (a reset replaces every object).
    property int revision: 0
    readonly property QtObject current: (revision, list.count, listModel && list.currentIndex >= 0
                                                               ? listModel.itemAt(list.currentIndex) : null)
    property bool editing: false
    // The edit sent to the controller, written into the row when it
    // answers updateContact.
    property var pending: null

    function showError(text) {
        Dialogs.openDialog(errorLoader, "qrc:/Controls/TLErrorDialog.qml", { "text": String(text) })
    }

    function startEdit() {
        if (!current)
            return
        emptyFieldWarning.visible = false
        editing = true
    }

    function leaveEdit() {
        editing = false
        pending = null
        emptyFieldWarning.visible = false
    }

    function saveEdit() {
        if (emailField.text.trim().length === 0) {
            emptyFieldWarning.visible = true
            return
        }
        emptyFieldWarning.visible = false
        pending = { index: currentIndex, email: emailField.text.trim(), first: firstNameField.text.trim(),
                    last: lastNameField.text.trim(), company: companyField.text.trim() }
        controller.editContact(pending.index, pending.first, pending.last, pending.company)
    }

    function askDelete() {
        if (!listModel || !listModel.hasIndex(list.currentIndex, 0))
            return
        deleteQuestion.open()
    }

    Connections {
        target: screen.listModel
        ignoreUnknownSignals: true
        function onModelReset() { screen.revision++ }
        function onRowsInserted() { screen.revision++ }
        function onRowsRemoved() { screen.revision++ }
        function onRowsMoved() { screen.revision++ }
    }

    Connections {
        target: screen.controller
        ignoreUnknownSignals: true
        function onUpdateContact(index) {
            var edit = screen.pending
            if (!edit)
                return
            screen.listModel.setEmail(index, edit.email)
            screen.listModel.setFirstName(index, edit.first)
            screen.listModel.setLastName(index, edit.last)
            screen.listModel.setCompany(index, edit.company)
            screen.listModel.dataChanged(screen.listModel.index(index, 0), screen.listModel.index(index, 0))
            screen.leaveEdit()
        }
        function onContactEditingSuccess(index) {
            if (index === screen.currentIndex)
                screen.revision++
        }
        function onAddContactSelected() { addDialog.open() }
        function onContactAddingSuccess() { addDialog.close() }
        function onContactAddingError(message) { screen.showError(message) }
        function onContactEditingError(message) { screen.showError(message) }
        function onDeleteContactError(message) { screen.showError(message) }
    }

    // Another row ends the editing; an edit already sent is still written
    // into its row when the controller answers.
    onCurrentIndexChanged: {
        editing = false
        emptyFieldWarning.visible = false
    }

    // Outside editing the fields show the current contact; editing keeps
    // what the user typed.
    Binding { target: firstNameField; property: "text"; value: screen.current ? screen.current.firstName : "";
              when: !screen.editing; restoreMode: Binding.RestoreNone }
    Binding { target: lastNameField; property: "text"; value: screen.current ? screen.current.lastName : "";
              when: !screen.editing; restoreMode: Binding.RestoreNone }
    Binding { target: emailField; property: "text"; value: screen.current ? screen.current.email : "";
              when: !screen.editing; restoreMode: Binding.RestoreNone }
    Binding { target: companyField; property: "text"; value: screen.current ? screen.current.company : "";
              when: !screen.editing; restoreMode: Binding.RestoreNone }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ContactListView {
            id: list
            Layout.preferredWidth: 320
            Layout.maximumWidth: 320
            Layout.fillHeight: true
            model: screen.listModel
            onDeleteRequested: screen.askDelete()
        }

        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: "#e3e6ea"
        }

        Item {
            id: details
            objectName: "contactDetails"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: screen.current !== null

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 10

                ContactView {
                    Layout.fillWidth: true
                    contact: screen.current
                }

                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 8

                    Label { text: "First name"; color: "#848484" }
                    TextField {
                        id: firstNameField
                        objectName: "contactFirstNameField"
                        Layout.fillWidth: true
                        readOnly: !screen.editing
                        selectByMouse: true
                    }
                    Label { text: "Last name"; color: "#848484" }
                    TextField {
                        id: lastNameField
                        objectName: "contactLastNameField"
                        Layout.fillWidth: true
                        readOnly: !screen.editing
                        selectByMouse: true
                    }
                    Label { text: "E-mail"; color: "#848484" }
                    TextField {
                        id: emailField
                        objectName: "contactEmailField"
                        Layout.fillWidth: true
                        readOnly: !screen.editing
                        selectByMouse: true
                        onTextChanged: emptyFieldWarning.visible = false
                    }
                    Item { implicitWidth: 1; implicitHeight: 1; visible: emptyFieldWarning.visible }
                    Label {
                        id: emptyFieldWarning
                        objectName: "emptyFieldWarning"
                        visible: false
                        text: "Field can't be empty"
                        color: "#f02b2b"
                        font.pixelSize: 12
                    }
                    Label { text: "Company"; color: "#848484" }
                    TextField {
                        id: companyField
                        objectName: "contactCompanyField"
                        Layout.fillWidth: true
                        readOnly: !screen.editing
                        selectByMouse: true
                        placeholderText: "No company"
                    }
                }

                RowLayout {
                    spacing: 8

                    Button {
                        objectName: "editContactButton"
                        visible: !screen.editing
                        text: "Edit"
                        onClicked: screen.startEdit()
                    }
                    Button {
                        objectName: "deleteContactButton"
                        visible: !screen.editing
                        text: "Delete"
                        onClicked: screen.askDelete()
                    }
                    Button {
                        objectName: "cancelEditButton"
                        visible: screen.editing
                        text: "Cancel"
                        onClicked: screen.leaveEdit()
                    }
                    Button {
                        objectName: "saveContactButton"
                        visible: screen.editing
                        text: "Save"
                        highlighted: true
                        onClicked: screen.saveEdit()
                    }
                }

                Item { Layout.fillHeight: true }
            }
        }
    }

    Label {
        objectName: "noContactsLabel"
        anchors.centerIn: parent
        visible: list.count === 0
        text: "No contacts"
        color: "#848484"
        font.pixelSize: 16
    }

    AddContactDialog {
        id: addDialog
        controller: screen.controller
    }

    TLPromptDialog {
        id: deleteQuestion
        objectName: "deleteContactQuestion"
        text: "Are you sure you want to delete selected contact(s)?"
        onAccepted: screen.controller.deleteContact(list.currentIndex)
    }

    Loader {
        id: errorLoader
        objectName: "contactErrorLoader"
    }
}
