#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QVector>

namespace CQ::Test {

/// Whether the X server `display` (":N") shows a top-level window titled `title` at least
/// `minWidth` pixels wide, mapped and viewable; false when the display cannot be opened. Asked
/// over a connection of its own, opened and closed here.
[[nodiscard]] bool showsWindow(const QString& display, const QString& title, int minWidth);

/// Sends the top-level window titled `title` (at least `minWidth` wide) on `display` a left
/// press at `points`' first point (unless not `press`: a drag already under way goes on there),
/// moves with the button held through the others and, when `release`, a release at the last
/// one: events sent to the window (XSendEvent), in window coordinates, over a connection of its
/// own, flushed and closed before returning. False when the display or the window cannot be
/// found.
bool dragInWindow(const QString& display, const QString& title, int minWidth, const QVector<QPoint>& points,
                  bool release, bool press = true);

/// The pixels the X server `display` holds for the top-level window titled `title` (at least
/// `minWidth` wide), read over a connection of its own; a null image when the display or the
/// window cannot be found.
[[nodiscard]] QImage grabWindow(const QString& display, const QString& title, int minWidth);

} // namespace CQ::Test
