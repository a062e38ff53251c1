#pragma once

#include "Security/ScreenSaverApi.h"
#include "foundation/SharedModule.h"

#include <cstdint>
#include <functional>

class QObject;

/// The system-events module (libcq_systemevents.so, built from
/// Security/systemevents/): the one place of the program that links Qt D-Bus
/// (and through it libdbus and systemd's library), opened by
/// ModuleSystemEventSource when the application lock starts receiving the
/// system's events, after the first window. It makes a LinuxSystemEventSource;
/// the shell holds it as a QObject (parent, delete) and hears its events
/// through hooks, since the module has its own copy of the source's classes.
/// GUI thread.
namespace SystemEventsModule {

/// The module; its version changes whenever Api or Hooks do.
constexpr CQ::SharedModule::Module Module{"libcq_systemevents.so", "cq_systemevents_api", 1};

/// The source's events (SystemEventSource's signals), each connected with
/// the source's parent as context.
struct Hooks
{
    std::function<void()> suspending;
    std::function<void()> sessionLocked;
    std::function<void()> sessionDeactivated;
};

struct Api
{
    std::uint32_t version;
    /// A LinuxSystemEventSource over the process's system and session buses,
    /// a child of `parent`, already receiving (its startReceiving()); on an X
    /// server it opens the screen-saver module through `screenSaver`.
    QObject* (*startReceiving)(QObject* parent, const Hooks& hooks, ScreenSaverModule::Opener screenSaver);
    /// Its tickCount() and lastInputTick().
    std::uint32_t (*tickCount)(const QObject* source);
    std::uint32_t (*lastInputTick)(const QObject* source);
};

} // namespace SystemEventsModule
