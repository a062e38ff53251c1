/*
 * Sets up and tears down the kernel session that the pump's tests run in, and gives them ways to
 * wait for the pump and to look at what it stored and sent. SetUp() starts the session before it
 * opens the storages, and TearDown() undoes this with the session last, since the pump and the
 * document cache are shared instances that outlive a test. Tests usually make a change, call
 * drain(), then compare the queued rows or the requests the peer received.
 */
#include "sync/EventPumpFixture.h"

#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "support/RawDatabase.h"
#include "sync/ProtoEventer.h"

namespace CQ::Test {

using namespace std::chrono_literals;

ScopedListener::ScopedListener(std::shared_ptr<Broadcaster> broadcaster, std::vector<int> kinds)
    : m_broadcaster(std::move(broadcaster))
    , m_listener(std::make_shared<RecordingListener>(std::move(kinds)))
{
    EXPECT_EQ(m_broadcaster->addListener(m_listener), Result::Ok);
}

ScopedListener::~ScopedListener()
{
    (void)m_broadcaster->removeListener(m_listener);
}

void EventPumpFixture::SetUp()
{
    KernelSessionFixture::Options options;
    options.userID = UserID;
    options.stepTimeout = 120s;
    m_kernel.emplace(options);
    pump()->reset();
    // The passes are the test's own: a row a server error kept is not tried
    // again by the pump's own timer, which a loaded machine could otherwise
    // fire between two of the test's steps. A test of that timer sets it.
    withoutRetries();
    m_kernel->openStorage();
    DocumentManagerImpl::getInstance()->reset();
    setEventRecorder({});
}

void EventPumpFixture::TearDown()
{
    // Replies go first: resetting the pump drains it, and a reply still held could keep that
    // waiting up to the 120 s step time-out. The session is empty if its construction threw in
    // SetUp().
    if (m_kernel)
        m_kernel->peer().releaseReplies();
    pump()->reset();
    DocumentManagerImpl::getInstance()->reset();
    setEventRecorder({});
    m_kernel.reset();
}

std::shared_ptr<ProtoEventer> EventPumpFixture::pump()
{
    return ProtoEventer::getInstance();
}

std::shared_ptr<EventsStorage> EventPumpFixture::events()
{
    const auto storage = Storage::getInstance();
    // Callers must test the result for null, as the added failure does not stop the test.
    std::shared_ptr<EventsStorage> events = storage->isOpen() ? storage->eventsStorage() : nullptr;
    if (!events)
        ADD_FAILURE() << "the events storage is not open";
    return events;
}

bool EventPumpFixture::drain()
{
    const auto eventer = pump();
    // Counts tasks, not rows: a row the server answered with an error can still be queued when
    // this returns true.
    return eventually([&] { return eventer->outgoingTaskCount() == 0 && eventer->incomingTaskCount() == 0; },
                      30s);
}

std::vector<Row> EventPumpFixture::rows()
{
    std::vector<Row> rows;
    if (const auto storage = events()) {
        for (const auto& [info, document, payload] :
             storage->getEventRows(SQLRequestFilters<SelectEvents>::allEvents()))
            rows.emplace_back(info.eventType, document.toString(), payload);
    }
    return rows;
}

std::vector<int> EventPumpFixture::storedKinds()
{
    const std::string path =
        kernel().config().dataFolder + "/" + Storage::DatabaseFolderName + "/" + Storage::FileNames[3];
    std::vector<int> kinds;
    for (const std::string& kind :
         RawDatabase(path).column("SELECT eventType FROM Events WHERE eventID > 0 ORDER BY eventID", "-1"))
        kinds.push_back(std::stoi(kind));
    return kinds;
}

void EventPumpFixture::clearEvents()
{
    if (const auto storage = events()) {
        // A failed assertion leaves only this function; the calling test runs on.
        ASSERT_EQ(storage->trim(0), Result::Ok);
    }
}

void EventPumpFixture::withoutRetries()
{
    pump()->setSubscriptionTimings(KernelSessionFixture::passesOnly());
}

std::vector<int> EventPumpFixture::typesSent()
{
    const auto received = peer().received();
    std::vector<int> types;
    // With 3 requests seen and 5 received, this returns the types at indexes 3 and 4, then moves
    // the mark to 5. A request arriving meanwhile is left for the next call.
    for (std::size_t i = m_requestsSeen; i < received.size(); ++i)
        types.push_back(received[i].request.message_type());
    m_requestsSeen = received.size();
    return types;
}

std::size_t EventPumpFixture::requestsOf(int type)
{
    std::size_t count = 0;
    // Counts from the peer's first request, whatever typesSent() has already passed.
    for (const auto& received : peer().received())
        count += received.request.message_type() == type ? 1 : 0;
    return count;
}

ContactInfo annContact()
{
    return ContactInfo(DocumentParticipant::ID::fromEmail("ann@x.example"), 0, "Ann", "Lee", "Acme",
                       "ann@x.example", "", ContactInfo::AccountUnknown);
}

std::string annPayload()
{
    // Rows are compared as plain text, so key order and spacing matter, and the values must follow
    // annContact().
    return R"({"contacts":[{"avatar":"","company":"Acme","email":"ann@x.example","firstname":"Ann","id":0,)"
           R"("lastname":"Lee","type":0,"user_email":"ann@x.example"}]})";
}

} // namespace CQ::Test
