#pragma once

#include "foundation/Broadcaster.h"
#include "records/ContactInfo.h"
#include "storage/EventsStorage.h"
#include "support/Eventually.h"
#include "support/KernelSessionFixture.h"
#include "support/RecordingListener.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {
class ProtoEventer;
}

namespace CQ::Test {

/// A contact the tests record: Ann Lee, known by e-mail.
ContactInfo annContact();
/// The payload of a kind-15 row of annContact() alone.
std::string annPayload();

/// A RecordingListener registered with a broadcaster for the scope; a
/// failed registration is added to the running test.
class ScopedListener
{
public:
    ScopedListener(std::shared_ptr<Broadcaster> broadcaster, std::vector<int> kinds);
    ~ScopedListener();
    ScopedListener(const ScopedListener&) = delete;
    ScopedListener& operator=(const ScopedListener&) = delete;

    [[nodiscard]] std::vector<int> received() const { return m_listener->received(); }

private:
    std::shared_ptr<Broadcaster> m_broadcaster;
    std::shared_ptr<RecordingListener> m_listener;
};

/// One queued row as the tests compare it: kind (without the failure mark),
/// document column text and payload.
using Row = std::tuple<int, std::string, std::string>;

/// Base of the event pump's tests: user 42 signed in (state 1) against the
/// fixture's protocol peer, the six storages open on plain files, the pump
/// reset (nothing queued, nothing parked) and the document cache empty. The
/// request channel's step time-out is long, so a reply the peer holds back
/// waits for the test rather than timing out.
///
/// TearDown lets held replies go, resets the pump (which drains it) and the
/// cache, uninstalls any recorder, then the session fixture resets the rest.
class EventPumpFixture : public ::testing::Test
{
protected:
    static constexpr std::int64_t UserID = 42;

    void SetUp() override;
    void TearDown() override;

    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }
    static std::shared_ptr<ProtoEventer> pump();
    /// The open events storage; a failure is added when none is open.
    static std::shared_ptr<EventsStorage> events();

    /// Waits until the pump has no queued or running task (each recorded
    /// event stored and pushed); false after 30 s. Unlike stop(), lets the
    /// pushes go to the peer.
    [[nodiscard]] static bool drain();
    /// The queued rows, oldest first.
    std::vector<Row> rows();
    /// The stored kinds, failure mark included, oldest first (read from the
    /// file itself; call it while the pump is still).
    std::vector<int> storedKinds();
    void clearEvents();

    /// The pump's timings under which it tries no row again by itself
    /// within a test (its retry pauses are an hour) and pulls after no
    /// delivery: the passes are the test's own. SetUp() sets them; a test of the pump's own retries sets
    /// its timings itself.
    static void withoutRetries();

    /// The message types the peer received since the last call.
    std::vector<int> typesSent();
    /// How many requests of `type` the peer received so far.
    std::size_t requestsOf(int type);

private:
    std::optional<KernelSessionFixture> m_kernel;
    std::size_t m_requestsSeen = 0;
};

} // namespace CQ::Test
