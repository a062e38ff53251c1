#pragma once

#include <functional>

/// A lost display (the X server gone: a desktop session that ended) ends the
/// application as a quit does, its exit routine run.
///
/// Qt's X11 platform has no hook for a broken connection: it warns ("The X11
/// connection broke ...", from its event dispatcher or from its Xlib I/O
/// error handler) and calls exit(1) at once, from inside the event loop, so
/// neither aboutToQuit nor anything after the loop runs, and the static
/// objects are destroyed while the kernel's threads still work. watch()
/// chains a message handler that, on that warning under the xcb platform,
/// registers `end` with std::atexit: exit() runs handlers in the reverse
/// order of their registration, so `end` runs first, on the thread that
/// called exit, before any static object is destroyed. The exit status stays
/// Qt's (1). GUI thread; once per process (later calls replace `end`).
namespace Shell::DisplayLoss {

void watch(std::function<void()> end);

} // namespace Shell::DisplayLoss
