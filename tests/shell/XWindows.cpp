#include "XWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>

namespace CQ::Test {

namespace {

// A window may go between listing and reading it (the splash window closing): its error is no
// reason to end the test, as Xlib's default handler would.
int ignoreError(Display* /*connection*/, XErrorEvent* /*error*/)
{
    return 0;
}

// A connection to `display` whose errors end nothing; null when it cannot be opened.
Display* openDisplay(const QString& display)
{
    XSetErrorHandler(&ignoreError);
    return XOpenDisplay(display.toLocal8Bit().constData());
}

// The viewable top-level window titled `title`, at least `minWidth` wide; 0 when there is none.
Window findWindow(Display* connection, const QString& title, int minWidth)
{
    Window found = 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Without a window manager the application's windows are the root's own children.
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || attributes.width < minWidth)
                continue;
            XTextProperty name{};
            if (XGetWMName(connection, children[i], &name) != 0 && name.value != nullptr) {
                if (QString::fromLocal8Bit(reinterpret_cast<const char*>(name.value),
                                           static_cast<int>(name.nitems)) == title)
                    found = children[i];
                XFree(name.value);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

// Fills what a motion and a button event (XMotionEvent, XButtonEvent) both hold: the pointer at
// `point` in `window`, whose top left corner is at `origin` on the screen of `root`.
template <typename PointerEvent>
void fillPointerEvent(PointerEvent& event, int type, Window window, Window root, Time time,
                      const QPoint& point, const QPoint& origin, unsigned int state)
{
    event.type = type;
    event.window = window;
    event.root = root;
    event.time = time;
    event.x = point.x();
    event.y = point.y();
    event.x_root = origin.x() + point.x();
    event.y_root = origin.y() + point.y();
    event.state = state;
    event.same_screen = True;
}

} // namespace

bool showsWindow(const QString& display, const QString& title, int minWidth)
{
    Display* const connection = openDisplay(display);
    if (connection == nullptr)
        return false;
    const bool shown = findWindow(connection, title, minWidth) != 0;
    XCloseDisplay(connection);
    return shown;
}

bool dragInWindow(const QString& display, const QString& title, int minWidth, const QVector<QPoint>& points,
                  bool release, bool press)
{
    if (points.isEmpty())
        return false;
    Display* const connection = openDisplay(display);
    if (connection == nullptr)
        return false;
    const Window window = findWindow(connection, title, minWidth);
    if (window == 0) {
        XCloseDisplay(connection);
        return false;
    }
    int originX = 0;
    int originY = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(connection);
    XTranslateCoordinates(connection, window, root, 0, 0, &originX, &originY, &child);
    const QPoint origin(originX, originY);
    Time time = CurrentTime;
    const auto send = [&](int type, const QPoint& point, unsigned int state) {
        XEvent event{};
        if (type == MotionNotify) {
            fillPointerEvent(event.xmotion, type, window, root, ++time, point, origin, state);
        } else {
            fillPointerEvent(event.xbutton, type, window, root, ++time, point, origin, state);
            event.xbutton.button = Button1;
        }
        XSendEvent(connection, window, False, 0, &event);
    };
    if (press)
        send(ButtonPress, points.first(), 0);
    for (int i = press ? 1 : 0; i < points.size(); ++i)
        send(MotionNotify, points.at(i), Button1Mask);
    if (release)
        send(ButtonRelease, points.last(), Button1Mask);
    XSync(connection, False);
    XCloseDisplay(connection);
    return true;
}

QImage grabWindow(const QString& display, const QString& title, int minWidth)
{
    Display* const connection = openDisplay(display);
    if (connection == nullptr)
        return {};
    QImage image;
    const Window root = DefaultRootWindow(connection);
    XWindowAttributes window{};
    XWindowAttributes screen{};
    const Window found = findWindow(connection, title, minWidth);
    if (found != 0 && XGetWindowAttributes(connection, found, &window) != 0 &&
        XGetWindowAttributes(connection, root, &screen) != 0) {
        // Read from the root window: a window reaching past the screen's edge has no image of its
        // own (BadMatch); its part off the screen stays black.
        int originX = 0;
        int originY = 0;
        Window child = 0;
        XTranslateCoordinates(connection, found, root, 0, 0, &originX, &originY, &child);
        XImage* const pixels = XGetImage(connection, root, 0, 0, static_cast<unsigned int>(screen.width),
                                         static_cast<unsigned int>(screen.height), AllPlanes, ZPixmap);
        if (pixels != nullptr) {
            // A true-colour visual: each channel is a run of bits of the pixel value, named by its mask.
            const auto channel = [](unsigned long value, unsigned long mask) {
                if (mask == 0)
                    return 0;
                while ((mask & 1UL) == 0) {
                    mask >>= 1;
                    value >>= 1;
                }
                return static_cast<int>((value & mask) * 255 / mask);
            };
            image = QImage(window.width, window.height, QImage::Format_RGB32);
            image.fill(Qt::black);
            for (int y = std::max(0, -originY); y < window.height && originY + y < screen.height; ++y) {
                for (int x = std::max(0, -originX); x < window.width && originX + x < screen.width; ++x) {
                    const unsigned long value = XGetPixel(pixels, originX + x, originY + y);
                    image.setPixel(x, y,
                                   qRgb(channel(value, pixels->red_mask), channel(value, pixels->green_mask),
                                        channel(value, pixels->blue_mask)));
                }
            }
            XDestroyImage(pixels);
        }
    }
    XCloseDisplay(connection);
    return image;
}

} // namespace CQ::Test
