import QtQuick 2.15
import com.tolvenard.app.controlls 1.0

// A filtered copy of a suggestion list: the rows of sourceModel whose
// property `propertyName` matches filterText as a regular expression, in the
// source's order. Rebuilt whenever the source, the text or the property
// changes, and when the source's rows change. Without a property name, or
// with a text that is no valid expression, it keeps nothing.
Item {
    id: filter
    objectName: "filter"

    property var sourceModel: null
    property string filterText: ""
    property string propertyName: ""
    readonly property alias model: own

    function refilter() {
        own.clearItems()
        if (!sourceModel || propertyName.length === 0)
            return
        var pattern
        try {
            pattern = new RegExp(filterText)
        } catch (error) {
            return
        }
        var rows = sourceModel.rowCount()
        for (var i = 0; i < rows; ++i) {
            var item = sourceModel.objectAt(i)
            if (item && pattern.test(String(item[propertyName])))
                own.addSuggestionObject(item)
        }
    }

    onSourceModelChanged: refilter()
    onFilterTextChanged: refilter()
    onPropertyNameChanged: refilter()
    Component.onCompleted: refilter()

    SuggestionListModel {
        id: own
    }

    Connections {
        target: filter.sourceModel
        ignoreUnknownSignals: true
        function onModelReset() {
            filter.refilter()
        }
        function onRowsInserted() {
            filter.refilter()
        }
    }
}
