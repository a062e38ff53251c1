/*
 * Builds a signed-in session on a scripted protocol peer so that a test can run synchronisation
 * passes and read back the traffic and notices. SetUp puts the peer's handlers, the retry timer
 * and the listener in place before it logs in, because the log-in may already use them. From then
 * on the helpers only take snapshots of what the peer received, what the listener heard and what
 * the event queue holds. The session and the pump are process-wide instances, so both SetUp and
 * TearDown clear state that would otherwise leak between tests.
 */
#include "session/SyncPassFixture.h"

#include "documents/EventRecorder.h"
#include "records/ContactInfo.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorageImpl.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "support/AccountStatusReply.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <string>

namespace CQ::Test {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kUser = 42;
// The last event identifier of every document list the peer serves.
constexpr std::int64_t kListLastEvent = 7;

// No document identifiers are added, so the list is a successful but empty one, whatever document
// type was asked for.
ProtocolPeer::Action documentList(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_document_id_list()->set_error_code(0);
    reply.mutable_document_id_list()->set_last_event_id(kListLastEvent);
    return ProtocolPeer::Action::send(reply);
}

ProtocolPeer::Action emptyPage(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_events_list()->set_error_code(0);
    return ProtocolPeer::Action::send(reply);
}

} // namespace

// Records SyncStarted, SyncFinished and VersionChanged with the session state
// read as each arrives.
class SyncPassFixture::StateListener : public Listener
{
public:
    std::vector<int> kinds() const override
    {
        return {EventKind::SyncStarted, EventKind::SyncFinished, EventKind::VersionChanged};
    }
    // Events can arrive on the pass thread while the test reads, hence the mutex. The state is
    // read before locking, so m_mutex is never held during a call into the session.
    void onEvent(const Event& event) override
    {
        const int state = SessionImpl::getInstance()->state();
        const std::lock_guard lock(m_mutex);
        m_heard.emplace_back(event.info().eventType, state);
    }
    std::vector<std::pair<int, int>> heard() const
    {
        const std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_heard;
};

void SyncPassFixture::SetUp()
{
    // Started first because its port goes into the account status reply below. A failed assertion
    // here leaves m_kernel and m_listener empty, which is why TearDown checks both.
    ASSERT_TRUE(m_push.start());
    KernelSessionFixture::Options options;
    options.userID = kUser;
    // The fixture logs in itself at the end of SetUp, once the peer can answer.
    options.signIn = false;
    // Long enough that a reply the peer holds waits for the test.
    options.stepTimeout = 30s;
    m_kernel.emplace(options);
    pump()->reset();
    setEventRecorder({});

    const ProtocolPeer::Response status = accountStatusReply({peer().endpoint()}, {pushEndpoint()});
    // The reply is captured by value because the handler outlives SetUp.
    peer().setHandler(corequill::CQ_ACCOUNT_STATUS,
                      [status](const ProtocolPeer::Request&) { return ProtocolPeer::Action::send(status); });
    peer().setHandler(corequill::CQ_DOCUMENT_ID_LIST, documentList);
    peer().setHandler(corequill::CQ_EVENTS_LIST, emptyPage);
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request));
    });

    // The passes, and their retries, are the test's own.
    pump()->setSubscriptionTimings(KernelSessionFixture::passesOnly());
    session()->setPassRetryTimerForTests(m_retryTimer);

    m_listener = std::make_shared<StateListener>();
    ASSERT_EQ(Session::getInstance()->addListener(m_listener), Result::Ok);
    ASSERT_EQ(Session::logIn(TestKeys::userWith(kUser), TestKeys::user().password), Result::Ok);
}

void SyncPassFixture::TearDown()
{
    // Must precede the wait below: a pass stuck on a held reply could last up to the 30 s step
    // timeout, longer than the 10 s passEnded() allows.
    if (m_kernel)
        peer().releaseReplies();
    // A test's hook may refer to its locals, which are already gone when TearDown runs.
    session()->setPassHookForTests({});
    (void)session()->stopSync();
    // An expectation rather than an assertion, so the remaining cleanup still runs if the pass
    // hangs.
    EXPECT_TRUE(passEnded());
    session()->setPassRetryTimerForTests(nullptr);
    pump()->reset();
    setEventRecorder({});
    LegalsStorageImpl::getInstance()->clearLegals();
    if (m_listener)
        (void)Session::getInstance()->removeListener(m_listener);
    // Comes last because the kernel owns the peer that the steps above may still need.
    m_kernel.reset();
}

Endpoint SyncPassFixture::pushEndpoint() const
{
    return Endpoint{"127.0.0.1", std::to_string(m_push.port())};
}

std::shared_ptr<SessionImpl> SyncPassFixture::session()
{
    return SessionImpl::getInstance();
}

std::shared_ptr<ProtoEventer> SyncPassFixture::pump()
{
    return ProtoEventer::getInstance();
}

bool SyncPassFixture::passEnded()
{
    return session()->waitForPassEnd(10s);
}

std::vector<int> SyncPassFixture::kinds() const
{
    std::vector<int> kinds;
    for (const auto& [kind, state] : m_listener->heard())
        kinds.push_back(kind);
    return kinds;
}

// Shares its order with kinds(): heard pairs (3, 2) and (4, 1) give kinds {3, 4} and states {2,
// 1}. The two calls take separate snapshots, so compare them once the pass has ended.
std::vector<int> SyncPassFixture::statesAtKinds() const
{
    std::vector<int> states;
    for (const auto& [kind, state] : m_listener->heard())
        states.push_back(state);
    return states;
}

std::size_t SyncPassFixture::requestsOf(int type)
{
    std::size_t count = 0;
    // The conditional covers the whole && expression, so a request that failed to parse adds 0 and
    // its type is not looked at.
    for (const ProtocolPeer::Received& received : peer().received())
        count += received.parsed && received.request.message_type() == type ? 1 : 0;
    return count;
}

std::vector<int> SyncPassFixture::listsAsked()
{
    std::vector<int> types;
    for (const ProtocolPeer::Received& received : peer().received()) {
        if (received.parsed && received.request.message_type() == corequill::CQ_DOCUMENT_ID_LIST)
            types.push_back(received.request.document_id_list().document_type());
    }
    return types;
}

void SyncPassFixture::storeContactsRow()
{
    const auto storage = pump()->eventsStorage();
    // A failed assertion leaves only this helper; the calling test continues unless it checks for
    // the failure.
    ASSERT_TRUE(storage);
    const ContactInfo ann(DocumentParticipant::ID::fromEmail("ann@x.example"), 0, "Ann", "Lee", "Acme",
                          "ann@x.example", "", ContactInfo::AccountUnknown);
    ASSERT_GT(storage->addEvent(
                  ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, std::vector<ContactInfo>{ann})),
              0);
}

std::vector<int> SyncPassFixture::queuedKinds() const
{
    std::vector<int> kinds;
    // Without a storage the result is empty, the same as for an empty queue.
    if (const auto storage = pump()->eventsStorage()) {
        for (const auto& [info, document, payload] :
             storage->getEventRows(SQLRequestFilters<SelectEvents>::allEvents()))
            kinds.push_back(info.eventType);
    }
    return kinds;
}

} // namespace CQ::Test
