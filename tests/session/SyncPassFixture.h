#pragma once

#include "protocol/Endpoint.h"
#include "support/KernelSessionFixture.h"
#include "support/ManualPassRetryTimer.h"
#include "support/PushPeer.h"
#include "sync/ProtoEventer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {
class SessionImpl;
} // namespace CQ

namespace CQ::Test {

/// A session signed in through Session::logIn(), so the first-
/// synchronisation job is the real one, against the kernel's protocol peer
/// and a PushPeer. The peer answers message 17 with accountStatusReply()
/// (requests: this peer; push: the push peer), the three document lists
/// empty with last event 7, and the event list with an empty page. The
/// pump's subscription timings are scaled down (pauses from 50 ms, frames
/// and connections given up within 2 s). A listener records the session's
/// SyncStarted, SyncFinished and VersionChanged with the state read when each
/// arrived. A failed pass's retry waits for the test: retryTimer().fire().
///
///     ASSERT_EQ(Session::startSync(), Result::Ok);
///     ASSERT_TRUE(passEnded());
///     EXPECT_EQ(kinds(), (std::vector<int>{3, 4}));
///
/// TearDown releases held replies, stops synchronisation, waits for the pass
/// thread, resets the pump and uninstalls the recorder, then the session
/// fixture resets the rest.
class SyncPassFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }
    PushPeer& push() { return m_push; }
    ManualPassRetryTimer& retryTimer() { return *m_retryTimer; }
    [[nodiscard]] Endpoint pushEndpoint() const;
    [[nodiscard]] static std::shared_ptr<SessionImpl> session();
    [[nodiscard]] static std::shared_ptr<ProtoEventer> pump();

    /// SessionImpl::waitForPassEnd() with 10 s.
    [[nodiscard]] static bool passEnded();
    /// The kinds heard so far and the state seen with each.
    [[nodiscard]] std::vector<int> kinds() const;
    [[nodiscard]] std::vector<int> statesAtKinds() const;
    /// Requests of `type` the peer received so far.
    [[nodiscard]] std::size_t requestsOf(int type);
    /// The document type of each document-list request so far, in order.
    [[nodiscard]] std::vector<int> listsAsked();
    /// Stores a kind-15 row straight in the queue (the store stage never sees
    /// it, so only a pass's push sends it); the queued kinds.
    void storeContactsRow();
    [[nodiscard]] std::vector<int> queuedKinds() const;

private:
    class StateListener;

    PushPeer m_push;
    std::shared_ptr<ManualPassRetryTimer> m_retryTimer = std::make_shared<ManualPassRetryTimer>();
    std::optional<KernelSessionFixture> m_kernel;
    std::shared_ptr<StateListener> m_listener;
};

} // namespace CQ::Test
