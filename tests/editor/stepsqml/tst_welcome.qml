import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/DocumentInfoMenu"
import CQTest 1.0

// The welcome window over an information controller nothing has filled yet (the sent document,
// whose author is the demo account): opened, it names the author by their real name, and no
// placeholder text ever shows in its place.
Item {
    id: root
    width: 600
    height: 600

    TestCase {
        name: "WelcomeWindow"
        when: windowShown

        function find(node, name) {
            if (!node)
                return null
            if (node.objectName === name)
                return node
            var lists = [node.children, node.resources, node.contentChildren, node.contentItem ? [node.contentItem] : []]
            for (var l = 0; l < lists.length; ++l) {
                if (!lists[l])
                    continue
                for (var i = 0; i < lists[l].length; ++i) {
                    var found = find(lists[l][i], name)
                    if (found)
                        return found
                }
            }
            return null
        }

        Component {
            id: welcomeComponent
            WelcomeWindow {}
        }

        function test_authorsRealName() {
            compare(fixture.error, "")
            verify(fixture.authorName.trim() !== "")
            var welcome = createTemporaryObject(welcomeComponent, root,
                                                {"documentInfoController": fixture.welcomeInfo})
            verify(welcome !== null)
            var author = find(welcome.contentItem, "welcomeAuthor")
            verify(author !== null, "no welcomeAuthor")
            var seen = []
            author.textChanged.connect(function () { seen.push(author.text) })
            seen.push(author.text)
            welcome.open()
            tryCompare(author, "text", qsTr("%1 asks you to sign this document.").arg(fixture.authorName),
                       TestTime.wait)
            verify(fixture.settle())
            for (var i = 0; i < seen.length; ++i)
                verify(seen[i] === "" || seen[i].indexOf(fixture.authorName) === 0, "shown: " + seen[i])
        }
    }
}
