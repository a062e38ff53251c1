#pragma once

#include <functional>

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class QQuickItem;
class QQuickWindow;
class QWidget;

/// Finding and driving QML items in an interface test. GUI thread.
namespace CQ::Test::Quick {

/// Depth-first over QObject children and QQuickItem child items: `root`
/// first, each object once.
QList<QObject*> descendants(QObject* root);
/// Depth-first over QObject children and QQuickItem child items.
QObject* findByName(QObject* root, const QString& objectName);
QList<QObject*> findAllByName(QObject* root, const QString& objectName);
/// The item named `objectName` under `root`; null when none or not an item.
QQuickItem* item(QObject* root, const char* objectName);
template <class T>
T* findByType(QObject* root)
{
    for (QObject* object : descendants(root)) {
        if (auto* const found = qobject_cast<T*>(object))
            return found;
    }
    return nullptr;
}
/// Over every top-level QQuickWindow of the application.
QObject* findInWindows(const QString& objectName);
/// The window the item (or the window itself) is in; null when none.
QQuickWindow* windowOf(QObject* object);
/// Clicks the item's centre with the left button; false when it is not
/// visible, not enabled or has no window.
bool click(QQuickItem* item);
/// Moves the mouse onto the item's centre (no button), as a user pointing
/// at it; false when it is not visible or has no window.
bool hover(QQuickItem* item);
/// The text of the tool tip shown now in the window (an attached ToolTip's
/// popup that is visible); empty when none shows.
QString shownToolTip(QQuickWindow* window);
/// Focuses the field and types `text` as key events.
void typeText(QQuickItem* field, const QString& text);
/// Waits (event loop running, no sleep) until `predicate` holds; false at the deadline,
/// `timeoutMs` scaled by CQ_TEST_TIME_SCALE (support/TestTime.h).
bool waitFor(const std::function<bool()>& predicate, int timeoutMs);
/// Waits until the property reads `want` (its notify signal, then the value), within
/// `timeoutMs` scaled.
bool waitForProperty(QObject* object, const char* name, const QVariant& want, int timeoutMs);
/// What the window shows (the screen's copy where the platform gives the
/// window's own back empty); null when nothing could be grabbed.
QImage grab(QQuickWindow* window);
/// The path of the screenshot `name` in $CQ_TEST_OUTPUT_DIR (else <build>/test-output), the
/// folder made; empty when it cannot be made.
QString screenshotPath(const QString& name);
/// grab() into screenshotPath(`name`); the path, logged.
QString saveScreenshot(QQuickWindow* window, const QString& name);
/// The same for a widget window (a message box, a file dialog).
QString saveScreenshot(QWidget* widget, const QString& name);
/// An image grabbed otherwise (the whole screen, say) into screenshotPath(`name`).
QString saveScreenshot(const QImage& image, const QString& name);

} // namespace CQ::Test::Quick
