#pragma once

#include "Security/SystemEventSource.h"
#include "Security/SystemEventsApi.h"

#include <QElapsedTimer>

/// The system's events as the application receives them: a
/// LinuxSystemEventSource made by the system-events module
/// (Security/SystemEventsApi.h), which startReceiving() opens, so Qt D-Bus
/// and the libraries under it are loaded after the first window, never
/// before. Its events are re-emitted here, its idle time read through the
/// module.
///
/// Until startReceiving() no event comes. When the module cannot be opened,
/// no event ever comes: one line says so (after the loader's own), and the
/// idle time is measured from the application's input events from then on;
/// the application goes on. `module` is the system-events module but for
/// tests, which name one that is not there. GUI thread.
class ModuleSystemEventSource final : public SystemEventSource
{
    Q_OBJECT

public:
    explicit ModuleSystemEventSource(const CQ::SharedModule::Module& module = SystemEventsModule::Module,
                                     QObject* parent = nullptr);
    ~ModuleSystemEventSource() override;

    /// Opens the module and starts its source; once.
    void startReceiving() override;
    /// Whether the module's source receives the system's events.
    [[nodiscard]] bool receiving() const { return m_source != nullptr; }

    [[nodiscard]] std::uint32_t tickCount() const override;
    [[nodiscard]] std::uint32_t lastInputTick() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQ::SharedModule::Module m_module;
    bool m_started = false;
    const SystemEventsModule::Api* m_api = nullptr;
    /// The module's source, a child of this one; null without the module.
    QObject* m_source = nullptr;
    /// The idle time without the module's source.
    QElapsedTimer m_clock;
    std::uint32_t m_lastInput = 0;
};
