#include "Services/NativeBackground.h"

#include <cstdint>
#include <cstdlib>
#include <xcb/xcb.h>

#include <QColor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QString>

namespace NativeBackground {

void paint(QQuickWindow* window)
{
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QColor color = window->color();
    if (!color.isValid())
        return;
    // The native window is made here, hidden; showing it maps this one.
    window->create();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // A connection of its own: a window's attributes belong to the server,
    // which any client may set. xcb answers errors as values (a window the
    // server does not know yet is left as it is), never ends the process.
    xcb_connection_t* const connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_get_geometry_reply_t* const geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (geometry != nullptr) {
            // A 32-bit visual carries alpha in the top byte: opaque.
            std::uint32_t pixel = (static_cast<std::uint32_t>(color.red()) << 16) |
                                  (static_cast<std::uint32_t>(color.green()) << 8) |
                                  static_cast<std::uint32_t>(color.blue());
            if (geometry->depth == 32)
                pixel |= 0xff000000U;
            std::free(geometry);
            xcb_generic_error_t* const error = xcb_request_check(
                connection, xcb_change_window_attributes_checked(connection, id, XCB_CW_BACK_PIXEL, &pixel));
            std::free(error);
        }
    }
    xcb_disconnect(connection);
}

} // namespace NativeBackground
