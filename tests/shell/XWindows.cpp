#include "XWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace CQ::Test {

bool showsWindow(const QString& display, const QString& title, int minWidth)
{
    Display* const connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (connection == nullptr)
        return false;
    bool shown = false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Without a window manager the application's windows are the root's own children.
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || attributes.width < minWidth)
                continue;
            XTextProperty name{};
            if (XGetWMName(connection, children[i], &name) != 0 && name.value != nullptr) {
                shown = QString::fromLocal8Bit(reinterpret_cast<const char*>(name.value),
                                               static_cast<int>(name.nitems)) == title;
                XFree(name.value);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    XCloseDisplay(connection);
    return shown;
}

} // namespace CQ::Test
