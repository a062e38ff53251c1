import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import CQTest 1.0

// The top bar's notifications button and its popup over the process-wide
// list, fed through "notificationFeeder": the icon follows the count, the
// entries show their titles and pictures, a click opens from the documents
// screen and "Clear all" empties the list.
TestCase {
    id: testCase
    name: "Notifications"
    when: windowShown

    property var win: null
    property var form: null

    Component {
        id: host
        ApplicationWindow {
            width: 1000
            height: 700
            visible: true
        }
    }

    function child(name) {
        var found = findChild(win.contentItem, name)
        if (found === null)
            found = findChild(win.overlay, name)
        verify(found !== null, "no " + name)
        return found
    }

    // Every visible delegate of the popup's list, in row order.
    function entries() {
        var list = child("notificationsList")
        var rows = []
        for (var i = 0; i < list.contentItem.children.length; ++i) {
            var item = list.contentItem.children[i]
            if (item.objectName === "notificationEntry" && item.visible)
                rows.push(item)
        }
        rows.sort(function(a, b) { return a.y - b.y })
        return rows
    }

    function buttonIcon() {
        return child("notificationsButton").icon.source.toString()
    }

    function init() {
        notificationsController.deleteAllNotifications()
        withLeftMenuScreenController.reset()
        appController.reset()
        win = host.createObject(null)
        var component = Qt.createComponent("qrc:/Main/MainForm.qml")
        compare(component.status, Component.Ready, component.errorString())
        form = component.createObject(win.contentItem, { "width": win.width, "height": win.height })
        verify(form !== null)
        tryCompare(win, "visible", true, TestTime.wait)
        tryVerify(function() { return findChild(win.contentItem, "menuEntry6") !== null }, TestTime.wait)
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        notificationsController.deleteAllNotifications()
        if (win)
            win.destroy()
        win = null
        form = null
    }

    // Two notifications turn the button to "new"; the popup lists them with
    // their titles and pictures; a click on the first, from another screen,
    // shows the documents screen and opens its document once, keeping the
    // entry; "Clear all" empties the list and the button turns back.
    function test_popupEntriesOpenAndClear() {
        var button = child("notificationsButton")
        compare(buttonIcon(), "qrc:/Images/iconNotifications")

        var shared = "Second Signer has shared the \"Q3\" document with you."
        var deleted = "Second Signer has deleted the \"Old\" document."
        notificationFeeder.add(4, shared, "", 5, 0, 1)
        notificationFeeder.add(9, deleted, "avatars/b.png", 6, 0, 2)
        tryVerify(function() { return buttonIcon() === "qrc:/Images/iconNotificationsNew" }, TestTime.wait, buttonIcon())

        withLeftMenuScreenController.selectedScreenIndex = 4
        mouseClick(button)
        var popup = child("notificationsPopup")
        tryCompare(popup, "opened", true, TestTime.wait)
        tryCompare(child("notificationsList"), "count", 2, TestTime.wait)
        waitForRendering(popup.contentItem)
        var rows = entries()
        compare(rows.length, 2)
        var titles = [], icons = []
        for (var i = 0; i < rows.length; ++i) {
            titles.push(findChild(rows[i], "notificationTitle").text)
            icons.push(findChild(rows[i], "notificationIcon").source.toString())
        }
        compare(titles, [shared, deleted])
        compare(icons, ["qrc:/Images/imgUserPhotoDefault", "image://myprovider/avatars/b.png"])
        verify(!findChild(popup.contentItem, "noNotificationsLabel").visible)

        var opened = notificationFeeder.openedCount()
        mouseClick(rows[0])
        compare(withLeftMenuScreenController.selectedScreenIndex, 0)
        compare(notificationFeeder.openedCount(), opened + 1)
        compare(notificationFeeder.lastOpened(), 1)
        compare(notificationsController.notificationsCount(), 2)
        tryCompare(popup, "visible", false, TestTime.wait)

        mouseClick(button)
        tryCompare(popup, "opened", true, TestTime.wait)
        mouseClick(child("clearAllButton"))
        compare(notificationsController.notificationsCount(), 0)
        tryCompare(child("notificationsList"), "count", 0, TestTime.wait)
        var empty = findChild(popup.contentItem, "noNotificationsLabel")
        tryVerify(function() { return empty.visible }, TestTime.wait)
        compare(buttonIcon(), "qrc:/Images/iconNotifications")
        compare(notificationFeeder.openedCount(), opened + 1)
    }

    // A row that is gone (its delegate still shown while it leaves) has no title and no
    // picture: nothing asks the image provider for "undefined" or puts undefined into a text.
    function test_goneRowShowsNothing_data() {
        return [
            { tag: "undefined", value: undefined, icon: "", title: "" },
            { tag: "null", value: null, icon: "", title: "" },
            { tag: "empty", value: "", icon: "", title: "" },
            { tag: "avatar", value: "avatars/b.png", icon: "image://myprovider/avatars/b.png", title: "avatars/b.png" },
            { tag: "application picture", value: "/Images/iconUser.svg", icon: "qrc:/Images/iconUser.svg",
              title: "/Images/iconUser.svg" }
        ]
    }

    function test_goneRowShowsNothing(row) {
        var popup = child("notificationsPopup")
        compare(popup.iconUrl(row.value), row.icon)
        compare(popup.textOf(row.value), row.title)
    }

    // A deletion notice goes when chosen and opens nothing; the button
    // turns back when the last notification goes that way.
    function test_choosingDeletionNoticeRemovesIt() {
        var button = child("notificationsButton")
        notificationFeeder.add(9, "Second Signer has deleted the \"Old\" document.", "", 7, 1, 3)
        tryVerify(function() { return buttonIcon() === "qrc:/Images/iconNotificationsNew" }, TestTime.wait, buttonIcon())
        mouseClick(button)
        var popup = child("notificationsPopup")
        tryCompare(popup, "opened", true, TestTime.wait)
        tryCompare(child("notificationsList"), "count", 1, TestTime.wait)
        waitForRendering(popup.contentItem)
        var opened = notificationFeeder.openedCount()
        mouseClick(entries()[0])
        compare(notificationsController.notificationsCount(), 0)
        compare(notificationFeeder.openedCount(), opened)
        compare(buttonIcon(), "qrc:/Images/iconNotifications")
    }
}
