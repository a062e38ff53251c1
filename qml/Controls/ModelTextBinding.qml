import QtQuick 2.15

// Keeps a text field (a TextField or a TextArea) showing `value`, a text the model holds, except
// while the user edits the field: a change arriving then (another device's, or one the model
// announces again) takes nothing of what is being typed. An edit that changed the text ends in
// `commit(text)`; the field then shows what the model took (a text it refused is put back). An
// edit that changed nothing shows the model's text as it is by then.
QtObject {
    id: binding

    property Item field
    property string value
    signal commit(string text)

    // The field's text when the user's edit began.
    property string editStart

    function show() {
        if (field)
            field.text = value
    }

    onFieldChanged: show()
    onValueChanged: {
        if (field && !field.activeFocus)
            show()
    }

    property Connections edits: Connections {
        target: binding.field
        function onActiveFocusChanged() {
            if (binding.field.activeFocus)
                binding.editStart = binding.field.text
        }
        function onEditingFinished() {
            var text = binding.field.text
            if (text !== binding.editStart)
                binding.commit(text)
            binding.show()
            binding.editStart = binding.field.text
        }
    }
}
