/*
 * Forwards system events and idle readings from a source that a separately loaded module creates.
 * Until startReceiving() succeeds, ticks come from the local clock. Once the module's source
 * exists, its hooks emit this object's signals and both tick readings switch to it.
 */
#include "Security/ModuleSystemEventSource.h"

#include <string>

#include <QCoreApplication>
#include <QDebug>

namespace {

// The program's own opening of the screen-saver module, which the
// system-events module calls on an X server.
const ScreenSaverModule::Api* screenSaver()
{
    // The static keeps the first result, null included, so later calls do not try again.
    static const ScreenSaverModule::Api* const api =
        CQ::SharedModule::table<ScreenSaverModule::Api>(ScreenSaverModule::Module);
    return api;
}

} // namespace

ModuleSystemEventSource::ModuleSystemEventSource(const CQ::SharedModule::Module& module, QObject* parent)
    : SystemEventSource(parent)
    , m_module(module)
{
    // With m_lastInput still 0, idle time counts from here until the first input event is seen.
    m_clock.start();
}

ModuleSystemEventSource::~ModuleSystemEventSource()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
    // Before this object's signals go: the module's source calls back into it.
    delete m_source;
}

void ModuleSystemEventSource::startReceiving()
{
    if (m_started)
        return;
    // Set before the opening, so a failed attempt is neither repeated nor warned about twice.
    m_started = true;
    std::string failure;
    m_api = CQ::SharedModule::table<SystemEventsModule::Api>(m_module, &failure);
    if (m_api == nullptr) {
        qWarning().noquote()
            << "The application lock receives no system events (sleep, session lock, user switch):"
            << QString::fromStdString(failure);
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->installEventFilter(this);
        return;
    }
    SystemEventsModule::Hooks hooks;
    hooks.suspending = [this] { emit suspending(); };
    hooks.sessionLocked = [this] { emit sessionLocked(); };
    hooks.sessionDeactivated = [this] { emit sessionDeactivated(); };
    m_source = m_api->startReceiving(this, hooks, &screenSaver);
}

std::uint32_t ModuleSystemEventSource::tickCount() const
{
    // Wraps at 2^32 like a system tick counter; the interface's arithmetic expects it.
    return m_source != nullptr ? m_api->tickCount(m_source) : static_cast<std::uint32_t>(m_clock.elapsed());
}

std::uint32_t ModuleSystemEventSource::lastInputTick() const
{
    // Must switch on the same condition as tickCount(), since ticks of two different clocks cannot
    // be subtracted.
    return m_source != nullptr ? m_api->lastInputTick(m_source) : m_lastInput;
}

bool ModuleSystemEventSource::eventFilter(QObject* watched, QEvent* event)
{
    // Input at 5000 ms read at tick 65000 gives 60000 ms idle.
    if (isInputEvent(event->type()))
        m_lastInput = static_cast<std::uint32_t>(m_clock.elapsed());
    return SystemEventSource::eventFilter(watched, event);
}
