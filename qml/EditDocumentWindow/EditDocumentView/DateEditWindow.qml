import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.calendar 1.0

// Picks a date field's date from a month grid; a chosen day is written to the kernel. The
// field formats and parses its dates itself (always in English), so no date text is made
// here. Dates from C++ arrive as the day's UTC midnight and are read in UTC; a chosen day goes
// back at local noon, which names the same day in any time zone.
Popup {
    id: window
    objectName: "dateEditWindow"

    property var field: null
    property int shownMonth: 0
    property int shownYear: 2000
    // The field's date when the window opened, to mark its cell.
    property int markedDay: 0
    property int markedMonth: -1
    property int markedYear: 0

    function openFor(dateField) {
        field = dateField
        var date = dateField ? dateField.shownDate() : new Date()
        markedDay = date.getUTCDate()
        markedMonth = date.getUTCMonth()
        markedYear = date.getUTCFullYear()
        shownMonth = markedMonth
        shownYear = markedYear
        open()
    }

    // `step` months on from the shown one.
    function showMonth(step) {
        var index = shownYear * 12 + shownMonth + step
        shownYear = Math.floor(index / 12)
        shownMonth = index - shownYear * 12
    }

    function choose(year, month, day) {
        if (field)
            field.chooseDate(new Date(year, month, day, 12))
        close()
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 12
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: field = null

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            Button {
                objectName: "datePreviousMonth"
                text: "<"
                flat: true
                onClicked: window.showMonth(-1)
            }
            Label {
                objectName: "dateMonthTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                text: grid.title
            }
            Button {
                objectName: "dateNextMonth"
                text: ">"
                flat: true
                onClicked: window.showMonth(1)
            }
        }

        // The names and the days share one width, so each day stands under its weekday.
        DayOfWeekRow {
            objectName: "dateWeekdays"
            locale: grid.locale
            Layout.fillWidth: true
        }

        MonthGrid {
            id: grid
            Layout.fillWidth: true
            Layout.preferredWidth: 280
            Layout.preferredHeight: 200
            locale: Qt.locale("en_US")
            month: window.shownMonth
            year: window.shownYear

            delegate: Label {
                readonly property bool inMonth: model.month === grid.month
                readonly property bool isMarked: model.day === window.markedDay
                                                 && model.month === window.markedMonth
                                                 && model.year === window.markedYear

                objectName: inMonth ? "dateDay" + model.day : ""
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: inMonth ? 1 : 0.35
                font.bold: isMarked
                text: model.day

                background: Rectangle {
                    visible: parent.isMarked
                    radius: 4
                    color: "#d8e6f8"
                }
            }

            onClicked: function (date) {
                window.choose(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate())
            }
        }
    }
}
