#include "Services/DisplayLoss.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

namespace {

// Set on the GUI thread before the handler is installed; read by the handler (the thread that lost
// the connection) and by the exit handler.
std::function<void()>& endRoutine()
{
    static auto* const end = new std::function<void()>();
    return *end;
}

QtMessageHandler previousHandler = nullptr;
std::atomic<bool> registered{false};

// Qt's warning of a broken X11 connection, from its event dispatcher ("The X11 connection broke (error
// 1)...") or its Xlib I/O error handler ("The X11 connection broke: I/O error (code 1)").
bool isConnectionBroken(const QString& message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

extern "C" void endAtExit()
{
    // Logged here, not in the message handler: Qt sends a message logged from inside a handler to
    // standard error only.
    qWarning("[FILE]The display is gone: the application closes");
    const std::function<void()> end = std::exchange(endRoutine(), {});
    if (end)
        end();
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    if (type != QtWarningMsg || registered.load())
        return;
    if (!isConnectionBroken(message) || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (registered.exchange(true))
        return;
    if (std::atexit(&endAtExit) != 0)
        std::fputs("The exit routine could not be registered\n", stderr);
}

} // namespace

namespace Shell::DisplayLoss {

void watch(std::function<void()> end)
{
    endRoutine() = std::move(end);
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(&handleMessage);
        return true;
    }();
    (void)installed;
}

} // namespace Shell::DisplayLoss
