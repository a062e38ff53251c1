#pragma once

#include <QString>

namespace CQ::Test {

/// Whether the X server `display` (":N") shows a top-level window titled `title` at least
/// `minWidth` pixels wide, mapped and viewable; false when the display cannot be opened. Asked
/// over a connection of its own, opened and closed here.
[[nodiscard]] bool showsWindow(const QString& display, const QString& title, int minWidth);

} // namespace CQ::Test
