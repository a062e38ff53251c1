#include "Services/NativeBackground.h"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QString>
#include <QtDebug>
#include <qpa/qplatformnativeinterface.h>

namespace {

/// The xcb calls made here. The shell links no libxcb: under the xcb
/// platform Qt's platform plugin has mapped it already, and the calls are
/// taken from that copy.
struct Xcb
{
    decltype(&xcb_get_geometry) getGeometry = nullptr;
    decltype(&xcb_get_geometry_reply) getGeometryReply = nullptr;
    decltype(&xcb_change_window_attributes_checked) changeWindowAttributes = nullptr;
    decltype(&xcb_request_check) requestCheck = nullptr;
};

template <class Function>
bool lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

/// The calls, found once; null when libxcb is not mapped (RTLD_NOLOAD: the
/// library is never loaded from here) or lacks one of them.
const Xcb* xcb()
{
    static const Xcb* const found = []() -> const Xcb* {
        void* const library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) {
            qWarning() << "Native background: libxcb is not loaded";
            return nullptr;
        }
        static Xcb calls;
        if (lookUp(library, "xcb_get_geometry", calls.getGeometry) &&
            lookUp(library, "xcb_get_geometry_reply", calls.getGeometryReply) &&
            lookUp(library, "xcb_change_window_attributes_checked", calls.changeWindowAttributes) &&
            lookUp(library, "xcb_request_check", calls.requestCheck))
            return &calls;
        qWarning() << "Native background: libxcb lacks a call it needs";
        return nullptr;
    }();
    return found;
}

/// The X connection Qt's xcb platform plugin holds; null when there is none.
xcb_connection_t* qtConnection()
{
    QPlatformNativeInterface* const native = QGuiApplication::platformNativeInterface();
    return native == nullptr ? nullptr
                             : static_cast<xcb_connection_t*>(
                                   native->nativeResourceForIntegration(QByteArrayLiteral("connection")));
}

} // namespace

namespace NativeBackground {

void paint(QQuickWindow* window)
{
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QColor color = window->color();
    if (!color.isValid())
        return;
    const Xcb* const calls = xcb();
    xcb_connection_t* const connection = qtConnection();
    if (calls == nullptr || connection == nullptr)
        return;
    // The native window is made here, hidden; showing it maps this one.
    window->create();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Checked requests: an error (a window the server does not know yet is
    // left as it is) comes back here as a value instead of reaching Qt's
    // own error handling. Both round trips run on the GUI thread, as Qt's
    // own requests on this connection do.
    xcb_get_geometry_reply_t* const geometry =
        calls->getGeometryReply(connection, calls->getGeometry(connection, id), nullptr);
    if (geometry == nullptr)
        return;
    // A 32-bit visual carries alpha in the top byte: opaque.
    std::uint32_t pixel = (static_cast<std::uint32_t>(color.red()) << 16) |
                          (static_cast<std::uint32_t>(color.green()) << 8) |
                          static_cast<std::uint32_t>(color.blue());
    if (geometry->depth == 32)
        pixel |= 0xff000000U;
    std::free(geometry);
    std::free(calls->requestCheck(connection,
                                  calls->changeWindowAttributes(connection, id, XCB_CW_BACK_PIXEL, &pixel)));
}

} // namespace NativeBackground
