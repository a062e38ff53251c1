/*
 * Finds QML objects by name, sends them mouse and key events, waits for conditions and saves
 * pictures of what is shown. Searches below a root rest on one walk that joins the QObject tree
 * with the visual item tree, because a QML object may be reachable through only one of them. The
 * mouse helpers turn an item's centre into window coordinates and report false for items that
 * cannot be aimed at. The screenshot functions meet in one saving step, which warns and gives an
 * empty path on failure.
 */
#include "support/shell/QuickFind.h"

#include "support/QtWaits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
#include <QPixmap>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace CQ::Test::Quick {

namespace {

// Adds `object` and then, depth first, what lies below it: a window's content item, an item's
// visual children, and the QObject children. One object can often be reached by several of these
// ways; `seen` lists it once and keeps the recursion finite.
void collect(QObject* object, QList<QObject*>& out, QSet<QObject*>& seen)
{
    if (object == nullptr || seen.contains(object))
        return;
    seen.insert(object);
    out.append(object);
    if (auto* const window = qobject_cast<QQuickWindow*>(object))
        collect(window->contentItem(), out, seen);
    if (auto* const item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems())
            collect(child, out, seen);
    }
    for (QObject* child : object->children())
        collect(child, out, seen);
}

} // namespace

QList<QObject*> descendants(QObject* root)
{
    QList<QObject*> out;
    QSet<QObject*> seen;
    collect(root, out, seen);
    return out;
}

// With duplicate names the first in walk order wins, so pass a narrower root to reach a particular
// one.
QObject* findByName(QObject* root, const QString& objectName)
{
    for (QObject* object : descendants(root)) {
        if (object->objectName() == objectName)
            return object;
    }
    return nullptr;
}

QList<QObject*> findAllByName(QObject* root, const QString& objectName)
{
    QList<QObject*> found;
    for (QObject* object : descendants(root)) {
        if (object->objectName() == objectName)
            found.append(object);
    }
    return found;
}

// Null also when the name belongs to something that is not an item, such as a Popup; use
// findByName() for those.
QQuickItem* item(QObject* root, const char* objectName)
{
    return qobject_cast<QQuickItem*>(findByName(root, QString::fromUtf8(objectName)));
}

QObject* findInWindows(const QString& objectName)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* const quick = qobject_cast<QQuickWindow*>(window)) {
            if (QObject* const found = findByName(quick, objectName))
                return found;
        }
    }
    return nullptr;
}

QQuickWindow* windowOf(QObject* object)
{
    if (auto* const window = qobject_cast<QQuickWindow*>(object))
        return window;
    if (auto* const item = qobject_cast<QQuickItem*>(object))
        return item->window();
    return nullptr;
}

// True means the click was sent, not that `item` received it, since another item may lie on top.
// An item of 100 by 40 at scene position (200, 300) is clicked at (250, 320).
bool click(QQuickItem* item)
{
    if (item == nullptr || !item->isVisible() || !item->isEnabled() || item->window() == nullptr)
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool hover(QQuickItem* item)
{
    // Unlike click(), this accepts a disabled item.
    if (item == nullptr || !item->isVisible() || item->window() == nullptr)
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(item->window(), centre.toPoint());
    return true;
}

QString shownToolTip(QQuickWindow* window)
{
    // A popup's item sits in the window's overlay, its QObject parent the
    // popup itself.
    for (QObject* object : descendants(window)) {
        auto* const popupItem = qobject_cast<QQuickItem*>(object);
        QObject* const popup = popupItem ? popupItem->parent() : nullptr;
        // The tool tip is recognised by its class name as text, which needs no private Qt Quick
        // Controls header.
        if (popup && popup->inherits("QQuickToolTip") && popup->property("visible").toBool())
            return popup->property("text").toString();
    }
    return {};
}

void typeText(QQuickItem* field, const QString& text)
{
    if (field == nullptr || field->window() == nullptr)
        return;
    field->window()->requestActivate();
    field->forceActiveFocus(Qt::OtherFocusReason);
    for (const QChar c : text) {
        // Qt's key codes for letters are those of the capitals: 'a' is sent as Qt::Key_A, while
        // the event's text keeps the 'a' that is inserted. No Shift modifier goes with a capital.
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, field->window(), key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, field->window(), key, QString(c), Qt::NoModifier);
    }
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return CQ::Test::waitFor(predicate, timeoutMs);
}

bool waitForProperty(QObject* object, const char* name, const QVariant& want, int timeoutMs)
{
    if (object == nullptr)
        return false;
    const QMetaObject* const meta = object->metaObject();
    // A name the class does not declare fails at once instead of using up the timeout; dynamic
    // properties count as undeclared here.
    const int index = meta->indexOfProperty(name);
    if (index < 0)
        return false;
    const QMetaProperty property = meta->property(index);
    const QPointer<QObject> guard(object);
    // The object may be deleted while the event loop runs, so each check goes through the guard
    // before reading.
    const auto holds = [&] { return guard && property.read(guard) == want; };
    // Without a notify signal there is nothing to listen for, so the value is polled.
    if (!property.hasNotifySignal())
        return waitFor(holds, timeoutMs);
    QSignalSpy changed(object, property.notifySignal());
    const QDeadlineTimer deadline(scaledMs(timeoutMs));
    while (!holds()) {
        if (!guard || deadline.hasExpired())
            return false;
        // Waits for the signal in slices of 1 to 50 ms: with 400 left it waits 50, with 20 left
        // 20, with none left 1. The value is read again after each slice, so a change that came
        // without a signal is still seen, and a signal for another value does not end the wait.
        changed.wait(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), 50)));
    }
    return true;
}

QImage grab(QQuickWindow* window)
{
    if (window == nullptr)
        return {};
    QImage image = window->grabWindow();
    // The offscreen platform's backing store gives the software renderer
    // nothing back; its screen still holds what was drawn.
    if (image.isNull() && window->screen() != nullptr)
        image = window->screen()->grabWindow(window->winId()).toImage();
    return image;
}

QString screenshotPath(const QString& name)
{
    QString folder = qEnvironmentVariable("CQ_TEST_OUTPUT_DIR");
    // The environment variable, read at run time, takes precedence over the folder compiled in.
    if (folder.isEmpty())
        folder = QStringLiteral(CQ_TEST_OUTPUT_DIR);
    if (!QDir().mkpath(folder)) {
        qWarning("screenshot: cannot make %s", qPrintable(folder));
        return {};
    }
    return QDir(folder).filePath(name);
}

namespace {

// Saves `image` as `name` in the screenshots' folder; its path, or "" on failure.
QString saveShot(const QImage& image, const QString& name)
{
    const QString path = screenshotPath(name);
    if (path.isEmpty())
        return {};
    if (image.isNull()) {
        qWarning("screenshot: %s grabbed nothing", qPrintable(name));
        return {};
    }
    // No format is given, so QImage picks it from the suffix of `name`, which must therefore have
    // a known one such as .png.
    if (!image.save(path)) {
        qWarning("screenshot: cannot write %s", qPrintable(path));
        return {};
    }
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

} // namespace

QString saveScreenshot(QQuickWindow* window, const QString& name)
{
    if (window == nullptr)
        return {};
    return saveShot(grab(window), name);
}

QString saveScreenshot(QWidget* widget, const QString& name)
{
    if (widget == nullptr)
        return {};
    return saveShot(widget->grab().toImage(), name);
}

QString saveScreenshot(const QImage& image, const QString& name)
{
    return saveShot(image, name);
}

} // namespace CQ::Test::Quick
