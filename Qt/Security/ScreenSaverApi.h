#pragma once

#include "foundation/SharedModule.h"

#include <cstdint>

struct _XDisplay;

/// The screen-saver module (libcq_screensaver.so, built from
/// Security/screensaver/): the one place of the program that links Xlib and
/// its screen-saver extension, opened by the system event source when it
/// runs on an X server, for the server's idle time. No Qt header here: the X
/// headers' macros clash with Qt's names.
namespace ScreenSaverModule {

/// The module; its version changes whenever Api does.
constexpr CQ::SharedModule::Module Module{"libcq_screensaver.so", "cq_screensaver_api", 1};

struct Api
{
    std::uint32_t version;
    /// A display connection whose server has the screen-saver extension;
    /// null without an X server or without the extension.
    _XDisplay* (*openDisplay)();
    /// The server's idle time in milliseconds; false when the query failed.
    bool (*idleMilliseconds)(_XDisplay* display, unsigned long& milliseconds);
    void (*closeDisplay)(_XDisplay* display);
};

/// Opens the module through the program's own loader (SharedModule::table,
/// so it is opened, and its absence logged, once per process) and returns
/// its table; null when it cannot be opened. The system event source calls
/// it on an X server only; it may be built into another module than the
/// program's loader, so it is handed this rather than opening the module
/// itself.
using Opener = const Api* (*)();

} // namespace ScreenSaverModule
