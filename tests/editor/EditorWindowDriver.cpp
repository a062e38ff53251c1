/*
 * Drives an editor window the way a user would, by sending mouse events to scene positions
 * computed from the live items. Fields are found by object name and annotation id, and their frame
 * gives the point to right-click. Opening a drawing builds on that: openPaintView goes through
 * openEdit, which goes through clickEntry, and a failure at any stage ends the chain with false or
 * null. Popups and layouts settle asynchronously, so these steps wait on conditions before going
 * on.
 */
#include "EditorWindowDriver.h"

#include "Editor/TLAnnotationItem.h"
#include "Editor/TLItemFrame.h"
#include "support/shell/QuickFind.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace CQ::Test::Quick {

TLItemFrame* frameOf(QQuickWindow* editor, const QString& id)
{
    if (!editor)
        return nullptr;
    // The frames share one object name, so the annotation id tells them apart; the first match
    // wins.
    for (QObject* object : findAllByName(editor, QStringLiteral("fieldFrame"))) {
        if (object->property("annotationId").toString() == id)
            return qobject_cast<TLItemFrame*>(object);
    }
    return nullptr;
}

TLAnnotationItem* boundField(TLItemFrame* frame)
{
    TLAnnotationItem* const field = frame ? frame->kernel() : nullptr;
    // A non-null field implies a non-null frame, so reading the width here cannot dereference
    // null.
    return field && field->annotation() && frame->width() > 0 ? field : nullptr;
}

QPoint centreOf(const QQuickItem* item)
{
    return item->mapToScene({item->width() / 2, item->height() / 2}).toPoint();
}

bool isOpen(const QObject* popup)
{
    return popup && popup->property("visible").toBool();
}

bool clickEntry(QQuickItem* entry, int timeoutMs)
{
    if (!entry)
        return false;
    // The list that places the entries lays them out when it is next polished.
    const auto laidOut = [entry] {
        // A pending polish on any ancestor could still move the entry, so the whole parent chain
        // is checked.
        for (const QQuickItem* item = entry; item; item = item->parentItem()) {
            if (QQuickTest::qIsPolishScheduled(item))
                return false;
        }
        return entry->isVisible() && entry->height() > 0;
    };
    return waitFor(laidOut, timeoutMs) && click(entry);
}

void drawStrokes(QQuickWindow* editor, QQuickItem* paintView)
{
    const qreal w = paintView->width();
    const qreal h = paintView->height();
    for (int stroke = 0; stroke < 3; ++stroke) {
        // Baselines fall at 0.3, 0.5 and 0.7 of the height; with a swing of 0.06 each way the
        // strokes stay apart.
        const qreal baseline = h * (0.3 + 0.2 * stroke);
        const auto at = [&](int step) {
            // Steps 0 to 14 run from 0.15 to 0.85 of the width, inside the view.
            const qreal x = w * (0.15 + 0.05 * step);
            const qreal y = baseline + ((step % 2) ? h * 0.06 : -h * 0.06);
            return paintView->mapToScene({x, y}).toPoint();
        };
        QTest::mousePress(editor, Qt::LeftButton, {}, at(0));
        for (int step = 1; step <= 14; ++step)
            QTest::mouseMove(editor, at(step));
        QTest::mouseRelease(editor, Qt::LeftButton, {}, at(14));
    }
}

bool openEdit(QQuickWindow* editor, const QString& id, const char* entry, int timeoutMs)
{
    TLItemFrame* const frame = frameOf(editor, id);
    if (!frame)
        return false;
    QTest::mouseClick(editor, Qt::RightButton, {}, centreOf(frame));
    QQuickItem* const menuEntry = item(editor, "editFieldItem");
    // The text is compared first, so an entry offering another action is never clicked.
    return menuEntry && menuEntry->property("text").toString() == QLatin1String(entry) &&
           clickEntry(menuEntry, timeoutMs);
}

QQuickItem* openPaintView(QQuickWindow* editor, const QString& id, int timeoutMs)
{
    if (!openEdit(editor, id, "Add", timeoutMs))
        return nullptr;
    QObject* const paintWindow = findByName(editor, QStringLiteral("paintWindow"));
    // A null window never counts as open, so the lookup below needs no null check.
    if (!waitFor([&] { return isOpen(paintWindow); }, timeoutMs))
        return nullptr;
    QQuickItem* const paintView = item(paintWindow, "paintView");
    const bool laidOut =
        paintView && waitFor([&] { return paintView->width() > 0 && paintView->isVisible(); }, timeoutMs);
    return laidOut ? paintView : nullptr;
}

} // namespace CQ::Test::Quick
