#include "Security/LinuxSystemEventSource.h"

#include <unistd.h>
#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

// Constants with nothing to destroy: in the system-events module these are
// the module's statics, which the process tears down at exit before the
// application lock made ahead of the module, and with it the source whose
// destructor unsubscribes by these names.
template <int Size>
constexpr QLatin1String name(const char (&text)[Size])
{
    return QLatin1String(text, Size - 1);
}

constexpr QLatin1String LoginService = name("org.freedesktop.login1");
constexpr QLatin1String LoginPath = name("/org/freedesktop/login1");
constexpr QLatin1String LoginManager = name("org.freedesktop.login1.Manager");
constexpr QLatin1String LoginSession = name("org.freedesktop.login1.Session");
constexpr QLatin1String Properties = name("org.freedesktop.DBus.Properties");
constexpr QLatin1String ScreenSaver = name("org.freedesktop.ScreenSaver");
// Desktops publish the screen saver under either path.
constexpr QLatin1String ScreenSaverPaths[] = {name("/org/freedesktop/ScreenSaver"), name("/ScreenSaver")};

} // namespace

// The X server's idle time, from the screen-saver module: a display of its
// openDisplay(), closed with the source.
struct LinuxSystemEventSource::X11Idle
{
    const ScreenSaverModule::Api* api = nullptr;
    _XDisplay* display = nullptr;

    X11Idle() = default;
    X11Idle(const X11Idle&) = delete;
    X11Idle& operator=(const X11Idle&) = delete;
    ~X11Idle()
    {
        if (display != nullptr)
            api->closeDisplay(display);
    }
};

LinuxSystemEventSource::LinuxSystemEventSource(BusOpener systemBus, BusOpener sessionBus,
                                               ScreenSaverModule::Opener screenSaver, QObject* parent)
    : SystemEventSource(parent)
    , m_openSystemBus(std::move(systemBus))
    , m_openSessionBus(std::move(sessionBus))
    , m_openScreenSaver(screenSaver)
{
    m_clock.start();
}

void LinuxSystemEventSource::startReceiving()
{
    if (m_systemBus)
        return;
    m_systemBus.emplace(m_openSystemBus());
    m_sessionBus.emplace(m_openSessionBus());

    // Only subscriptions and one asynchronous call: nothing here waits on a bus.
    m_systemBus->connect(LoginService, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
    for (const QLatin1String path : ScreenSaverPaths)
        m_sessionBus->connect(ScreenSaver, path, ScreenSaver, QStringLiteral("ActiveChanged"), this,
                              SLOT(onScreenSaverActiveChanged(bool)));

    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    QDBusMessage request = sessionId.isEmpty()
                               ? QDBusMessage::createMethodCall(LoginService, LoginPath, LoginManager,
                                                                QStringLiteral("GetSessionByPID"))
                               : QDBusMessage::createMethodCall(LoginService, LoginPath, LoginManager,
                                                                QStringLiteral("GetSession"));
    if (sessionId.isEmpty())
        request << static_cast<uint>(::getpid());
    else
        request << QString::fromUtf8(sessionId);
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus->asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LinuxSystemEventSource::onSessionPathReply);

    // The screen-saver module is opened on an X server only; without it
    // (logged once by the loader) the idle time is measured from the
    // application's own input events.
    if (m_openScreenSaver != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto x11 = std::make_unique<X11Idle>();
        x11->api = m_openScreenSaver();
        x11->display = x11->api != nullptr ? x11->api->openDisplay() : nullptr;
        if (x11->display != nullptr)
            m_x11 = std::move(x11);
    }
    // The display goes with the application, not at static teardown, when
    // the display server (and the logging it would report to) may be gone.
    if (m_x11 && QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { m_x11.reset(); });
    if (!m_x11 && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

LinuxSystemEventSource::~LinuxSystemEventSource()
{
    if (!m_systemBus)
        return;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
    m_systemBus->disconnect(LoginService, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(onPrepareForSleep(bool)));
    for (const QLatin1String path : ScreenSaverPaths)
        m_sessionBus->disconnect(ScreenSaver, path, ScreenSaver, QStringLiteral("ActiveChanged"), this,
                                 SLOT(onScreenSaverActiveChanged(bool)));
    if (!m_sessionPath.isEmpty()) {
        m_systemBus->disconnect(LoginService, m_sessionPath, LoginSession, QStringLiteral("Lock"), this,
                                SLOT(onSessionLock()));
        m_systemBus->disconnect(LoginService, m_sessionPath, Properties, QStringLiteral("PropertiesChanged"),
                                this, SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

std::uint32_t LinuxSystemEventSource::tickCount() const
{
    // Wraps at 2^32 like a system tick counter; the interface's arithmetic expects it.
    return static_cast<std::uint32_t>(m_clock.elapsed());
}

std::uint32_t LinuxSystemEventSource::lastInputTick() const
{
    if (m_x11) {
        unsigned long idle = 0;
        if (m_x11->api->idleMilliseconds(m_x11->display, idle))
            return tickCount() - static_cast<std::uint32_t>(idle);
    }
    return m_lastInput;
}

bool LinuxSystemEventSource::eventFilter(QObject* watched, QEvent* event)
{
    if (isInputEvent(event->type()))
        m_lastInput = tickCount();
    return SystemEventSource::eventFilter(watched, event);
}

void LinuxSystemEventSource::onPrepareForSleep(bool starting)
{
    // False: the system has resumed.
    if (starting)
        emit suspending();
}

void LinuxSystemEventSource::onScreenSaverActiveChanged(bool active)
{
    if (active)
        emit sessionLocked();
}

void LinuxSystemEventSource::onSessionLock()
{
    emit sessionLocked();
}

void LinuxSystemEventSource::onSessionPropertiesChanged(const QString& interfaceName,
                                                        const QVariantMap& changed,
                                                        const QStringList& invalidated)
{
    // A property named only as invalidated carries no value: nothing to decide on.
    Q_UNUSED(invalidated)
    if (interfaceName != LoginSession)
        return;
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active == changed.constEnd())
        return;
    QVariant value = *active;
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (!value.toBool())
        emit sessionDeactivated();
}

void LinuxSystemEventSource::onSessionPathReply(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        qDebug().noquote() << "no login session to watch:" << reply.error().message();
        return;
    }
    m_sessionPath = reply.value().path();
    m_systemBus->connect(LoginService, m_sessionPath, LoginSession, QStringLiteral("Lock"), this,
                         SLOT(onSessionLock()));
    m_systemBus->connect(LoginService, m_sessionPath, Properties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}
