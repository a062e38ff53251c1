import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/Controls"
import "qrc:/DocumentInfoMenu"
import CQTest 1.0

// The welcome window over an information controller nothing has filled yet (the sent document,
// whose author is the demo account): opened, it names the author by their real name, and no
// placeholder text ever shows in its place, nor their e-mail when the address book holds a card of
// theirs without a name. Over a signer's fields panel it counts the fields the panel lists as still
// to complete: a date of theirs fills itself and is not among them.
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
        Component {
            id: progressComponent
            AnnotationsFillProgressView {}
        }

        // The author's name is shown whether the address book has no card of theirs or one that
        // has their e-mail only.
        function test_authorsRealName_data() {
            return [{"tag": "no card", "namelessCard": false}, {"tag": "card without a name", "namelessCard": true}]
        }

        function test_authorsRealName(data) {
            compare(fixture.error, "")
            if (data.namelessCard)
                verify(fixture.storeAuthorWithoutName())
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

        function test_fieldsToFillAsThePanelCounts() {
            compare(fixture.error, "")
            var panel = fixture.signerPanel
            // A signature, a text and the date that filled itself.
            compare(panel.annotationsCount(), 3)
            compare(panel.signedAnnotationsCount, 1)
            var welcome = createTemporaryObject(welcomeComponent, root,
                                                {"annotationsPanelController": panel,
                                                 "documentInfoController": fixture.welcomeInfo,
                                                 "docModel": fixture.welcomeInfo.docModel})
            verify(welcome !== null)
            var count = find(welcome.contentItem, "welcomeFieldCount")
            verify(count !== null, "no welcomeFieldCount")
            welcome.open()
            tryCompare(welcome, "opened", true, TestTime.wait)
            compare(count.text, "You have 2 fields to fill.")
            tryCompare(find(welcome.contentItem, "welcomeAuthor"), "text",
                       qsTr("%1 asks you to sign this document.").arg(fixture.authorName), TestTime.wait)
            verify(fixture.shoot(root, "welcome.png") !== "")
            var progress = createTemporaryObject(progressComponent, root, {"controller": panel})
            compare(findChild(progress, "fillProgressText").text, "You have 2 annotations to complete")
        }
    }
}
