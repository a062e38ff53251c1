import QtQuick 2.15
import QtTest 1.15
import CQTest 1.0

// The cloud dialog's panel against the Google Drive peer: its titles before
// and after authorisation, "Apply" in both modes, the breadcrumb and the
// level-up button, the empty folder's text and Esc. Each case starts with the
// client signed out, so start() grants again through the fake browser.
TestCase {
    id: testCase
    name: "RemotePanel"
    when: windowShown

    readonly property int timeout: TestTime.wait
    property var panel: null

    // The usage events the panel sends, as [category, action, label].
    QtObject {
        id: recorder
        property var events: []
        function sendEvent(category, action, label) {
            events = events.concat([[category, action, label]])
        }
    }

    function child(name) {
        var found = findChild(panel.contentItem, name)
        verify(found !== null, "no " + name)
        return found
    }

    // The entry titled `title` in the folder shown, once it is there.
    function entry(title) {
        var found = null
        tryVerify(function() {
            var items = child("remoteDocumentsView").contentItem.children
            for (var i = 0; i < items.length; ++i)
                if (String(items[i].objectName).indexOf("remoteEntry_") === 0 && items[i].entryTitle === title)
                    found = items[i]
            return found !== null
        }, timeout, "no entry " + title)
        return found
    }

    function titles() {
        var shown = []
        var items = child("remoteDocumentsView").contentItem.children
        for (var i = 0; i < items.length; ++i)
            if (String(items[i].objectName).indexOf("remoteEntry_") === 0)
                shown.push(items[i].entryTitle)
        return shown.sort()
    }

    function settle() {
        tryCompare(panel, "busy", false, timeout)
        waitForRendering(panel.contentItem)
    }

    // Google Drive in import or upload mode; returns once the root is shown.
    function startPanel(upload) {
        panel.start(0, upload)
        tryCompare(panel, "visible", true, timeout)
        tryCompare(panel, "authorised", true, timeout)
        settle()
        tryCompare(child("remoteDocumentsView"), "count", 2, timeout)
    }

    function open(title) {
        mouseClick(entry(title))
        settle()
    }

    function init() {
        cloudTestHelper.resetClient()
        var component = Qt.createComponent("qrc:/RemoteStorages/AddDocumentFromRemoteStoragePanel.qml")
        compare(component.status, Component.Ready, component.errorString())
        recorder.events = []
        panel = component.createObject(testCase, { "tracker": recorder })
        verify(panel !== null)
    }

    function cleanup() {
        if (panel) {
            panel.close()
            panel.destroy()
        }
        panel = null
    }

    function test_title_data() {
        return [
            { tag: "import", upload: false, title: "Add documents from Google Drive" },
            { tag: "upload", upload: true, title: "Upload documents to Google Drive" }
        ]
    }

    // "Remote Storage" until the service is authorised, then the mode and the service's name.
    function test_title(data) {
        compare(panel.title, "Add documents from Remote Storage")
        panel.start(0, data.upload)
        compare(panel.title, "Add documents from Remote Storage")
        tryCompare(panel, "title", data.title, timeout)
        verify(panel.visible)
    }

    // Import: "Apply" follows the file's selection; leaving the folder clears it. Upload: enabled at
    // once, also on a folder without files.
    function test_applyEnabled() {
        startPanel(false)
        var apply = child("remoteApplyButton")
        verify(!apply.enabled)
        mouseClick(entry("Empty"))
        settle()
        verify(!apply.enabled)
        mouseClick(child("remoteLevelUpButton"))
        settle()
        open("Contracts")
        compare(titles(), ["Lease.pdf"])
        var lease = entry("Lease.pdf")
        mouseClick(lease)
        verify(apply.enabled)
        verify(lease.highlighted)
        compare(panel.controller.documentsModel.getFirstSelectedDocumentId(), "lease")
        waitForRendering(panel.contentItem)
        verify(cloudTestHelper.screenshot(panel, "remote-storage-panel.png") !== "")
        mouseClick(lease)
        verify(!apply.enabled)
        verify(!lease.highlighted)
        mouseClick(lease)
        verify(apply.enabled)
        mouseClick(child("remoteLevelUpButton"))
        settle()
        verify(!apply.enabled)
        panel.close()

        startPanel(true)
        verify(child("remoteApplyButton").enabled)
        open("Empty")
        verify(child("remoteApplyButton").enabled)
    }

    // "Apply" on a chosen file imports it with one usage event; browsing sends none.
    function test_importSendsUsageEvent() {
        startPanel(false)
        open("Contracts")
        mouseClick(entry("Lease.pdf"))
        compare(recorder.events, [])
        mouseClick(child("remoteApplyButton"))
        compare(recorder.events, [["SYSTEM-event", "add file - Google Drive", "File has been added from Google Drive"]])
    }

    // A folder fills the breadcrumb; level-up empties it and shows the root again; the folder opened a
    // second time comes from what was listed, without a request.
    function test_breadcrumb() {
        startPanel(false)
        var path = child("remotePathView")
        compare(path.count, 0)
        verify(!child("remoteLevelUpButton").visible)
        open("Contracts")
        compare(path.count, 1)
        compare(panel.controller.folderPathModel.foldersCount(), 1)
        compare(child("remotePathEntry_0").text, "Contracts")
        verify(child("remoteLevelUpButton").visible)
        mouseClick(child("remoteLevelUpButton"))
        settle()
        compare(path.count, 0)
        verify(!child("remoteLevelUpButton").visible)
        compare(titles(), ["Contracts", "Empty"])
        var requests = cloudTestHelper.requests()
        open("Contracts")
        compare(path.count, 1)
        compare(titles(), ["Lease.pdf"])
        compare(cloudTestHelper.requests(), requests)
    }

    // An empty folder says so, once its listing has ended; the root does not.
    function test_emptyFolder() {
        startPanel(false)
        var empty = child("remoteEmptyLabel")
        verify(!empty.visible)
        open("Empty")
        compare(child("remoteDocumentsView").count, 0)
        verify(empty.visible)
        compare(empty.text, "There are no documents")
    }

    // Esc closes the window.
    function test_escCloses() {
        startPanel(false)
        tryCompare(panel, "active", true, timeout)
        keyClick(Qt.Key_Escape)
        tryCompare(panel, "visible", false, timeout)
    }
}
