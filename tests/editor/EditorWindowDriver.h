#pragma once

#include <QPoint>
#include <QString>

class QObject;
class QQuickItem;
class QQuickWindow;
class TLAnnotationItem;
class TLItemFrame;

/// Finding and driving the fields of a shown editor window, for the
/// end-to-end tests of the whole application. GUI thread.
namespace CQ::Test::Quick {

/// The frame of field `id` in the editor window; null when none is shown (or
/// no window).
TLItemFrame* frameOf(QQuickWindow* editor, const QString& id);
/// The frame's field item once it is bound and laid out; null until then.
TLAnnotationItem* boundField(TLItemFrame* frame);
/// The item's centre in scene coordinates.
QPoint centreOf(const QQuickItem* item);
/// A popup from its open() until it has closed; false for null.
bool isOpen(const QObject* popup);
/// Clicks a menu entry once it shows with a height and the menu around it is laid out, as a
/// user clicks what the drawn menu shows: a menu whose entries have just come, gone or changed
/// height keeps them stacked where they were until its next layout, so an early click lands on
/// whichever entry lies on top there. False when that is not so within `timeoutMs`.
bool clickEntry(QQuickItem* entry, int timeoutMs);
/// Three zigzag strokes across the drawing `paintView`, as mouse drags in
/// the editor window.
void drawStrokes(QQuickWindow* editor, QQuickItem* paintView);
/// Right-clicks field `id` and chooses the field menu's first entry, which
/// must read `entry` ("Add", "Edit"); false when any step does not happen
/// within `timeoutMs`.
bool openEdit(QQuickWindow* editor, const QString& id, const char* entry, int timeoutMs);
/// Opens the drawing window of the signature or initials field `id` ("Add")
/// and returns its drawing view once laid out; null when it does not open
/// within `timeoutMs`.
QQuickItem* openPaintView(QQuickWindow* editor, const QString& id, int timeoutMs);

} // namespace CQ::Test::Quick
