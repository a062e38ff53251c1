#include "Security/LinuxSystemEventSource.h"

#include "Security/ScreenSaverApi.h"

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

// The X server's idle time comes from the screen-saver module, opened on an
// X server only; without it (logged once by the loader) the idle time is
// measured from the application's own input events.
const ScreenSaverModule::Api* screenSaver()
{
    static const ScreenSaverModule::Api* const api =
        CQ::SharedModule::table<ScreenSaverModule::Api>(ScreenSaverModule::Module);
    return api;
}

_XDisplay* openScreenSaverDisplay()
{
    const ScreenSaverModule::Api* api = screenSaver();
    return api != nullptr ? api->openDisplay() : nullptr;
}

// Only with a display that openScreenSaverDisplay() gave.
bool queryIdleMilliseconds(_XDisplay* display, unsigned long& milliseconds)
{
    return screenSaver()->idleMilliseconds(display, milliseconds);
}

void closeDisplay(_XDisplay* display)
{
    if (display != nullptr)
        screenSaver()->closeDisplay(display);
}

const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString LoginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString ScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
// Desktops publish the screen saver under either path.
const QStringList ScreenSaverPaths{QStringLiteral("/org/freedesktop/ScreenSaver"),
                                   QStringLiteral("/ScreenSaver")};

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

} // namespace

struct LinuxSystemEventSource::X11Idle
{
    _XDisplay* display = nullptr;

    X11Idle() = default;
    X11Idle(const X11Idle&) = delete;
    X11Idle& operator=(const X11Idle&) = delete;
    ~X11Idle() { closeDisplay(display); }
};

LinuxSystemEventSource::LinuxSystemEventSource(BusOpener systemBus, BusOpener sessionBus, QObject* parent)
    : SystemEventSource(parent)
    , m_openSystemBus(std::move(systemBus))
    , m_openSessionBus(std::move(sessionBus))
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
    for (const QString& path : ScreenSaverPaths)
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

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto x11 = std::make_unique<X11Idle>();
        x11->display = openScreenSaverDisplay();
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
    for (const QString& path : ScreenSaverPaths)
        m_sessionBus->disconnect(ScreenSaver, path, ScreenSaver, QStringLiteral("ActiveChanged"), this,
                                 SLOT(onScreenSaverActiveChanged(bool)));
    if (!m_sessionPath.isEmpty()) {
        m_systemBus->disconnect(LoginService, m_sessionPath, LoginSession, QStringLiteral("Lock"), this,
                                SLOT(onSessionLock()));
        m_systemBus->disconnect(LoginService, m_sessionPath, Properties, QStringLiteral("PropertiesChanged"),
                                this, SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

std::unique_ptr<SystemEventSource> LinuxSystemEventSource::fromEnvironment()
{
    return std::make_unique<LinuxSystemEventSource>([] { return QDBusConnection::systemBus(); },
                                                    [] { return QDBusConnection::sessionBus(); });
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
        if (queryIdleMilliseconds(m_x11->display, idle))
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
