#pragma once

#include "Security/SystemEventSource.h"

namespace CQ::Test {

/// A SystemEventSource the test drives: settable ticks, the three events on
/// demand, whether it was told to receive, and counts of the watch's start
/// and stop.
///
///     auto source = std::make_unique<FakeSystemEventSource>();
///     FakeSystemEventSource& fake = *source;
///     LocalSecurityManager lock(settings, std::move(source), check);
///     fake.tick = 60000; fake.last = 0;   // one idle minute
///     lock.handleIdleTime();
class FakeSystemEventSource final : public SystemEventSource
{
    Q_OBJECT

public:
    std::uint32_t tick = 0;
    std::uint32_t last = 0;
    int starts = 0;
    int stops = 0;
    bool receiving = false;

    [[nodiscard]] std::uint32_t tickCount() const override { return tick; }
    [[nodiscard]] std::uint32_t lastInputTick() const override { return last; }
    void startReceiving() override { receiving = true; }
    void startWatching() override { ++starts; }
    void stopWatching() override { ++stops; }

    void emitSuspending() { emit suspending(); }
    void emitSessionLocked() { emit sessionLocked(); }
    void emitSessionDeactivated() { emit sessionDeactivated(); }
};

} // namespace CQ::Test
