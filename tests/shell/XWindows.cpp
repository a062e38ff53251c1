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
    XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &originX, &originY,
                          &child);
    Time time = CurrentTime;
    const auto send = [&](int type, const QPoint& point, unsigned int state) {
        XEvent event{};
        if (type == MotionNotify) {
            XMotionEvent& motion = event.xmotion;
            motion.type = MotionNotify;
            motion.window = window;
            motion.root = DefaultRootWindow(connection);
            motion.time = ++time;
            motion.x = point.x();
            motion.y = point.y();
            motion.x_root = originX + point.x();
            motion.y_root = originY + point.y();
            motion.state = state;
            motion.same_screen = True;
        } else {
            XButtonEvent& button = event.xbutton;
            button.type = type;
            button.window = window;
            button.root = DefaultRootWindow(connection);
            button.time = ++time;
            button.x = point.x();
            button.y = point.y();
            button.x_root = originX + point.x();
            button.y_root = originY + point.y();
            button.state = state;
            button.button = Button1;
            button.same_screen = True;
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
