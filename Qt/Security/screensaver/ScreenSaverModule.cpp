// The screen-saver module: Xlib and its screen-saver extension, for the X
// server's idle time. The system event source opens it on an X server and
// calls it through the table returned here.
#include "Security/ScreenSaverApi.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

_XDisplay* openDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase) == 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

bool idleMilliseconds(_XDisplay* display, unsigned long& milliseconds)
{
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr)
        return false;
    const bool ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
    if (ok)
        milliseconds = info->idle;
    XFree(info);
    return ok;
}

void closeDisplay(_XDisplay* display)
{
    if (display != nullptr)
        XCloseDisplay(display);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const ScreenSaverModule::Api* cq_screensaver_api()
{
    static const ScreenSaverModule::Api api{ScreenSaverModule::Module.version, &openDisplay,
                                            &idleMilliseconds, &closeDisplay};
    return &api;
}
