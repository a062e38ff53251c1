/*
 * Sets up and tears down a signed-in kernel session for contact tests, with two local HTTP peers
 * standing in for the account service and the product API. SetUp points the session at both peers,
 * gives it known tokens and a fixed clock, then registers a listener that copies contact events.
 * Tests read the results back through what the peers received, the copied events and the database
 * rows. The services are reached through getInstance(), so TearDown undoes what was set on them
 * before it destroys the kernel and stops the peers.
 */
#include "session/ContactsFixture.h"

#include "documents/ContactDirectory.h"
#include "documents/EventRecorder.h"
#include "foundation/Listener.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "session/ContactsHelper.h"
#include "session/SessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/Storage.h"
#include "support/RawDatabase.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ContactInfo for failed comparisons to print readable contacts.
void CQ::PrintTo(const ContactInfo& c, std::ostream* out)
{
    *out << "{user " << c.user.kind << ":" << c.user.userID << ":" << c.user.email << ", record "
         << c.recordID << ", " << c.firstName << "|" << c.lastName << "|" << c.company << "|" << c.email
         << "|" << c.avatarURL << ", status " << c.accountStatus << "}";
}

namespace CQ::Test {

using namespace std::chrono_literals;

// Keeps copies of the contact events it is told about. The mutex lets a test read the list while
// another thread appends to it.
class ContactsFixture::EventCopier : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::ContactsSaved, EventKind::ContactsRemoved}; }
    void onEvent(const Event& event) override
    {
        const auto* contact = dynamic_cast<const ContactEvent*>(&event);
        if (!contact)
            return;
        const std::lock_guard lock(m_mutex);
        m_events.push_back({event.info().eventType, contact->contacts(), contact->participants()});
    }
    std::vector<ContactEventCopy> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ContactEventCopy> m_events;
};

void ContactsFixture::SetUp()
{
    KernelSessionFixture::Options options;
    options.userID = UserID;
    options.stepTimeout = 120s;
    m_kernel.emplace(options);
    // Clears what an earlier test may have left in the shared eventer before storage opens.
    ProtoEventer::getInstance()->reset();
    m_kernel->openStorage();
    setEventRecorder({});
    setContactDirectory({});
    ASSERT_TRUE(m_account.start());
    ASSERT_TRUE(m_product.start());

    const auto session = SessionImpl::getInstance();
    ServiceSettings settings = session->serviceSettings();
    settings.accountServiceURL = m_account.url();
    settings.productApiURL = m_product.url();
    settings.serviceIdentifier = ServiceID;
    session->setServiceSettings(settings);

    // The same first token goes to the peer, the provider's non-refresh answer and the session; if
    // one differed, requests could carry a token the peer does not expect.
    ServerInfo info = m_kernel->serverInfo();
    info.sessionToken = FirstToken;
    m_kernel->peer().setSessionToken(FirstToken);
    m_kernel->provider().setAnswer(false, info);
    // Copied after the first token is set, so a refresh changes the session token and nothing
    // else.
    ServerInfo renewed = info;
    renewed.sessionToken = RenewedToken;
    m_kernel->provider().setAnswer(true, renewed);
    session->setServerInfo(info);

    // A pushed contact row reads the server's book first. Unless a test
    // answers otherwise, the book holds what this device's book holds: no
    // other device changed it.
    m_product.setHandler("get_contacts", [](const nlohmann::json&) {
        // Built anew for each request, so the answer follows the book as it is at that moment. A
        // contact that is not of the user kind is sent with user_id 0.
        nlohmann::json items = nlohmann::json::array();
        for (const ContactInfo& c : ContactsHelper::getInstance()->getContacts()) {
            const bool user = c.user.kind == DocumentParticipant::ID::UserKind;
            items.push_back({{"id", c.recordID},
                             {"user_id", user ? c.user.userID : 0},
                             {"contact", c.email},
                             {"firstname", c.firstName},
                             {"lastname", c.lastName},
                             {"company", c.company},
                             {"image", c.avatarURL}});
        }
        return reply(200, {{"contacts", items}});
    });

    service()->setClock([] { return FixedTime; });
    m_listener = std::make_shared<EventCopier>();
    ASSERT_EQ(Contacts::getInstance()->addListener(m_listener), Result::Ok);
}

// GoogleTest runs this even when an assertion in SetUp failed, so the listener and the kernel are
// checked before use.
void ContactsFixture::TearDown()
{
    if (m_listener)
        (void)Contacts::getInstance()->removeListener(m_listener);
    service()->setClock({});
    // Must come before the reset below, since the peer is reached through the kernel.
    if (m_kernel)
        m_kernel->peer().releaseReplies();
    ProtoEventer::getInstance()->reset();
    setEventRecorder({});
    m_kernel.reset();
    m_account.stop();
    m_product.stop();
}

std::shared_ptr<ContactsHelper> ContactsFixture::service()
{
    return ContactsHelper::getInstance();
}

std::vector<nlohmann::json> ContactsFixture::requestsOf(const JsonActionPeer& peer, const std::string& action)
{
    std::vector<nlohmann::json> bodies;
    for (const auto& received : peer.received()) {
        if (received.action == action)
            bodies.push_back(received.body);
    }
    return bodies;
}

std::vector<std::string> ContactsFixture::actionsOf(const JsonActionPeer& peer)
{
    std::vector<std::string> actions;
    for (const auto& received : peer.received())
        actions.push_back(received.action);
    return actions;
}

// Puts the code in the body's "response" member, replacing one already there; the HTTP status is
// left at the default of json().
HttpTestResponse ContactsFixture::reply(int code, nlohmann::json body)
{
    body["response"] = code;
    return JsonActionPeer::json(body);
}

std::vector<ContactEventCopy> ContactsFixture::events() const
{
    return m_listener ? m_listener->events() : std::vector<ContactEventCopy>{};
}

std::string ContactsFixture::databaseFile(const std::string& name)
{
    return m_kernel->config().dataFolder + "/" + Storage::DatabaseFolderName + "/" + name;
}

// Sorted as text, so expected rows must be listed in that order, not in the order of insertion.
std::vector<std::string> ContactsFixture::storedRows()
{
    std::vector<std::string> rows =
        RawDatabase(databaseFile("c"))
            .rows("SELECT email, userID, recordID, firstName, accountStatus FROM Contacts", "NULL");
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Throws when no contacts storage is available or the save fails, so a test cannot go on with
// missing data.
void ContactsFixture::store(const ContactInfo& contact, std::uint32_t originBits)
{
    const auto contacts = Storage::getInstance()->contactsStorage();
    if (!contacts || contacts->saveContacts(contact, originBits) != Result::Ok)
        throw std::runtime_error("The test contact could not be stored");
}

bool ContactsFixture::waitForMessage(int type)
{
    const auto arrived = [&] {
        for (const auto& received : m_kernel->peer().received()) {
            if (received.request.message_type() == type)
                return true;
        }
        return false;
    };
    // The peer signals each arrival; re-check after every one until the deadline.
    const CQ::Test::Deadline deadline(CQ::Test::kWait);
    // The count is taken before the scan, so a message landing between the two is not missed. With
    // 3 requests counted, a failed scan waits for the 4th, and the next round for the 5th.
    for (std::size_t seen = m_kernel->peer().requestCount();; ++seen) {
        if (arrived())
            return true;
        const auto left = deadline.left();
        // One last scan at the deadline catches a message that arrived just as the wait ran out.
        if (left <= 0ms || !m_kernel->peer().waitForRequests(seen + 1, left))
            return arrived();
    }
}

} // namespace CQ::Test
