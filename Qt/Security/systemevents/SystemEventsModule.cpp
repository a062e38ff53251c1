// The system-events module: the application lock's events from logind and
// the screen saver over D-Bus. ModuleSystemEventSource opens it when the lock
// starts receiving and calls it through the table returned here.
#include "Security/LinuxSystemEventSource.h"
#include "Security/SystemEventsApi.h"

namespace {

const LinuxSystemEventSource* sourceOf(const QObject* source)
{
    return static_cast<const LinuxSystemEventSource*>(source);
}

QObject* startReceiving(QObject* parent, const SystemEventsModule::Hooks& hooks,
                        ScreenSaverModule::Opener screenSaver)
{
    auto* source =
        new LinuxSystemEventSource([] { return QDBusConnection::systemBus(); },
                                   [] { return QDBusConnection::sessionBus(); }, screenSaver, parent);
    if (hooks.suspending)
        QObject::connect(source, &SystemEventSource::suspending, parent, hooks.suspending);
    if (hooks.sessionLocked)
        QObject::connect(source, &SystemEventSource::sessionLocked, parent, hooks.sessionLocked);
    if (hooks.sessionDeactivated)
        QObject::connect(source, &SystemEventSource::sessionDeactivated, parent, hooks.sessionDeactivated);
    source->startReceiving();
    return source;
}

std::uint32_t tickCount(const QObject* source)
{
    return sourceOf(source)->tickCount();
}

std::uint32_t lastInputTick(const QObject* source)
{
    return sourceOf(source)->lastInputTick();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const SystemEventsModule::Api* cq_systemevents_api()
{
    static const SystemEventsModule::Api api{SystemEventsModule::Module.version, &startReceiving, &tickCount,
                                             &lastInputTick};
    return &api;
}
