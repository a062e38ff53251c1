// The start-up benchmark's fair reference: a bare Qt Quick Controls 2 login
// form with the controls of the application's sign-in page (a tool bar, two
// text fields, a check box and a button) in a 370 x 600 window, and nothing
// else. It reports its first frame as the application does
// (FirstFrameReport.h) and links nothing of ours.

#include "FirstFrameReport.h"

#include <QElapsedTimer>

namespace {

constexpr const char* kForm = R"(
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ApplicationWindow {
    visible: true
    width: 370
    height: 600
    title: "Sign in"
    header: ToolBar {
        Label { anchors.centerIn: parent; text: "Sign in" }
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 40
        spacing: 12
        TextField { Layout.fillWidth: true; placeholderText: "E-mail" }
        TextField { Layout.fillWidth: true; placeholderText: "Password"; echoMode: TextInput.Password }
        CheckBox { text: "Remember me" }
        Button { Layout.fillWidth: true; text: "Sign in" }
        Item { Layout.fillHeight: true }
    }
}
)";

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();

    return CQ::Bench::runReference(argc, argv, clock, kForm);
}
