import QtQuick 2.15
import QtTest 1.15

// Passes, but its object warns as it is made (a binding reads a property of
// undefined): QmlWarningCheckTest expects this program to fail for it.
TestCase {
    name: "ProvokedWarning"
    when: windowShown

    Component {
        id: provoking
        Item {
            property var missing
            property int size: missing.length
        }
    }

    function test_provokes() {
        verify(createTemporaryObject(provoking, null) !== null)
    }
}
