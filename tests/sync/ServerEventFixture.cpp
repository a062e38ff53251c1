/*
 * Scripts the server's side of the event stream and gives tests the means to build events, start
 * pulls and read the outcome. SetUp() installs handlers on the peer that answer event pages and
 * document lists when no queued answer is waiting. Those handlers run on the peer's thread and
 * read the repeated page, the served lists and the failing lists, so m_streamMutex guards these
 * three on both sides. A test usually sets a position, queues its pages, starts a pull and waits
 * for pullDone() before it looks at stored records or the position.
 */
#include "sync/ServerEventFixture.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using namespace std::chrono_literals;

// User and device together mark an event as coming from this very session; both must match what
// the fixture's session uses, or ownDeviceEvent() would build a stranger's event.
constexpr std::int64_t kOwnUser = 42;
constexpr std::int64_t kOtherUser = 43;
constexpr const char* kOwnDevice = "test-device-id";
// The request channel tries an exchange this many times with one endpoint.
constexpr int kAttemptsPerExchange = 3;

// Sets the code of the outer message only. A body, such as the event list, carries an error code
// of its own, which the caller sets separately.
ProtocolPeer::Response envelope(int type, int code)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(static_cast<corequill::MessageType>(type));
    reply.set_error_code(code);
    return reply;
}

// Builds a successful page: 200 on the envelope and 0 in the body. An empty vector gives a valid
// page without events, not an error.
ProtocolPeer::Response pageReply(const std::vector<ProtoEventer::EventInfo>& page)
{
    ProtocolPeer::Response reply = envelope(corequill::CQ_EVENTS_LIST, 200);
    auto* body = reply.mutable_events_list();
    body->set_error_code(0);
    for (const ProtoEventer::EventInfo& event : page)
        *body->add_event_info_list() = event;
    return reply;
}

} // namespace

// Copies the session's keys, replaces the account key and writes the set back, so the other keys
// survive. The key is in place before the legals are loaded.
void ServerEventFixture::loadAccountImages()
{
    const auto session = SessionImpl::getInstance();
    UserKeys keys = session->userKeys();
    keys.accountEncryptionKey = "account-encryption-key";
    session->setUserKeys(keys);
    LegalsStorageImpl::getInstance()->loadLegals(UserID);
}

void ServerEventFixture::SetUp()
{
    ModelServerFixture::SetUp();
    // A fatal failure in the base's SetUp() returns from that function alone, so without this test
    // the handlers would be installed on a fixture that isn't ready.
    if (HasFatalFailure())
        return;

    // Behind the queued answers: the repeated page, else an empty one.
    peer().setHandler(corequill::CQ_EVENTS_LIST, [this](const ProtocolPeer::Request&) {
        const std::lock_guard lock(m_streamMutex);
        return ProtocolPeer::Action::send(pageReply(m_repeated));
    });
    peer().setHandler(corequill::CQ_DOCUMENT_ID_LIST, [this](const ProtocolPeer::Request& request) {
        const std::lock_guard lock(m_streamMutex);
        const int type = static_cast<int>(request.document_id_list().document_type());
        // Failures are looked up before lists, so failList() wins over a list already served for
        // the same type.
        if (const auto failed = m_failedLists.find(type); failed != m_failedLists.end())
            return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, failed->second));
        const auto found = m_lists.find(type);
        if (found == m_lists.end())
            return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 404));
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        *reply.mutable_document_id_list() = found->second;
        return ProtocolPeer::Action::send(reply);
    });
}

// The page is turned into a reply at once; queued pages go out one for each request, ahead of the
// handler set in SetUp().
void ServerEventFixture::queuePage(std::vector<EventInfo> page)
{
    peer().queue(corequill::CQ_EVENTS_LIST, ProtocolPeer::Action::send(pageReply(page)));
}

void ServerEventFixture::queueStatus(int code)
{
    peer().queue(corequill::CQ_EVENTS_LIST,
                 ProtocolPeer::Action::send(envelope(corequill::CQ_EVENTS_LIST, code)));
}

// Three drops use up exactly one exchange. With two, the third attempt would get the next answer
// and the request would succeed; a fourth would be left over for the following request.
void ServerEventFixture::queueDrop()
{
    // Every attempt of the one exchange, so that the request fails.
    for (int attempt = 0; attempt < kAttemptsPerExchange; ++attempt)
        peer().queue(corequill::CQ_EVENTS_LIST, ProtocolPeer::Action::drop());
}

void ServerEventFixture::repeatPage(std::vector<EventInfo> page)
{
    const std::lock_guard lock(m_streamMutex);
    m_repeated = std::move(page);
}

// Requests that couldn't be parsed are skipped, because their type and event number can't be
// relied on.
std::vector<std::int64_t> ServerEventFixture::pageRequests()
{
    std::vector<std::int64_t> from;
    for (const ProtocolPeer::Received& received : peer().received()) {
        if (received.parsed && received.request.message_type() == corequill::CQ_EVENTS_LIST)
            from.push_back(received.request.events_list().last_event_id());
    }
    return from;
}

void ServerEventFixture::serveList(int type, const std::vector<Object::ID>& ids, std::int64_t lastEventID)
{
    corequill::DocumentIdListResponse list;
    list.set_error_code(0);
    list.set_last_event_id(lastEventID);
    for (const Object::ID& id : ids)
        idToProto(id, *list.add_document_id_list());
    const std::lock_guard lock(m_streamMutex);
    // A failure set earlier has to go, since the handler looks there first: after failList(type,
    // 500), a list stored without this line would never be sent.
    m_failedLists.erase(type);
    m_lists[type] = std::move(list);
}

// A list served earlier stays stored but hidden, until serveList() replaces it and lifts the
// failure.
void ServerEventFixture::failList(int type, int code)
{
    const std::lock_guard lock(m_streamMutex);
    m_failedLists[type] = code;
}

std::vector<int> ServerEventFixture::listRequests()
{
    std::vector<int> types;
    for (const ProtocolPeer::Received& received : peer().received()) {
        if (received.parsed && received.request.message_type() == corequill::CQ_DOCUMENT_ID_LIST)
            types.push_back(static_cast<int>(received.request.document_id_list().document_type()));
    }
    return types;
}

void ServerEventFixture::serveLegals(const std::vector<corequill::LegalsListResponse::Legals>& entries)
{
    ProtocolPeer::Response reply = envelope(corequill::CQ_LEGALS_LIST, 200);
    reply.mutable_legals_list()->set_error_code(0);
    for (const auto& entry : entries)
        *reply.mutable_legals_list()->add_files() = entry;
    // The handler keeps its own copy of the reply, since it answers long after this call has
    // returned; that copy never changes, so it needs no lock.
    peer().setHandler(corequill::CQ_LEGALS_LIST,
                      [reply](const ProtocolPeer::Request&) { return ProtocolPeer::Action::send(reply); });
}

ServerEventFixture::EventInfo ServerEventFixture::event(std::int64_t id, int type,
                                                        const Object::ID& documentID)
{
    EventInfo info;
    info.set_event_id(id);
    info.set_event_type(type);
    info.set_user_id(kOtherUser);
    info.set_device_id(OtherDevice);
    // A zero identifier leaves document_id unset, which makes an event that concerns no document.
    if (!documentID.isZero())
        idToProto(documentID, *info.mutable_document_id());
    return info;
}

// Starts from another user's event and overrides both user and device; changing just one would
// leave an event of a different device or a different user.
ServerEventFixture::EventInfo ServerEventFixture::ownDeviceEvent(std::int64_t id, int type,
                                                                 const Object::ID& documentID)
{
    EventInfo info = event(id, type, documentID);
    info.set_user_id(kOwnUser);
    info.set_device_id(kOwnDevice);
    return info;
}

ServerEventFixture::EventInfo ServerEventFixture::fieldEvent(std::int64_t id, int type,
                                                             const Object::ID& documentID,
                                                             const corequill::DocumentField& field)
{
    EventInfo info = event(id, type, documentID);
    *info.mutable_field() = field;
    return info;
}

// A document's name is a property field, so a rename is a FieldChanged event that carries the name
// field's identifier, its type and the author as owner.
ServerEventFixture::EventInfo ServerEventFixture::rename(std::int64_t id,
                                                         const std::shared_ptr<DocumentImpl>& document,
                                                         const std::string& name)
{
    corequill::DocumentField field;
    idToProto(document->data().nameFieldID, *field.mutable_field_id());
    field.set_field_type(corequill::PROPERTY_NAME);
    field.set_field_flags(corequill::STRING);
    setFieldOwner(document->getParticipantManagerImpl()->getAuthor().id, field);
    // An empty name is sent as an empty string and isn't enciphered; other names are enciphered
    // with the document's key.
    field.set_string_data(name.empty() ? std::string()
                                       : Crypto::encryptText(name, document->getEncryptionKey()));
    return fieldEvent(id, ServerEventType::FieldChanged, document->getID(), field);
}

// The page is queued first, so that the pull's request finds it and not the handler's page. A
// failed wait ends this function but not the calling test, which goes on unless it checks
// HasFatalFailure().
void ServerEventFixture::pull(std::vector<EventInfo> page)
{
    queuePage(std::move(page));
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
}

// The peer learns the document before the local copy is removed. The returned pointer keeps the
// object alive, so a test can still read its identifier and key to build events.
std::shared_ptr<DocumentImpl> ServerEventFixture::serverOnlyDocument()
{
    auto document = serverDocument();
    if (!document)
        return nullptr;
    serveDocumentByID(document);
    if (DocumentManagerImpl::getInstance()->removeDocument(document->getID()) != Result::Ok)
        return nullptr;
    return document;
}

// A listing that fails also gives false, the same answer as for a document that isn't held.
bool ServerEventFixture::isLocal(const Object::ID& id)
{
    std::vector<Object::ID> ids;
    if (DocumentManagerImpl::getInstance()->getDocumentIDs(ids) != Result::Ok)
        return false;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool ServerEventFixture::pullDone()
{
    const auto eventer = pump();
    return eventually(
        [&] {
            // Both conditions are needed: a pull's thread may have ended while the tasks it handed
            // over are still waiting. After ten seconds without both, the result is false.
            return (eventer->flags() & ProtoEventer::ThreadMask) == 0 && eventer->incomingTaskCount() == 0;
        },
        10s);
}

// Uses EXPECT because it returns a value; after a failure the caller gets the records as they are,
// possibly empty, and its own checks may fail as well.
DocumentsStorage::Records ServerEventFixture::storedRecords(const Object::ID& id)
{
    DocumentsStorage::Records records;
    const auto documents = Storage::getInstance()->documentsStorage();
    EXPECT_TRUE(documents);
    if (documents) {
        EXPECT_EQ(documents->loadDocument(id, records), Result::Ok);
    }
    return records;
}

// Without an events storage this gives a default position, whereas setPosition() fails the test in
// that case.
ProtoEventer::PullPosition ServerEventFixture::position()
{
    const auto storage = pump()->eventsStorage();
    if (!storage)
        return {};
    const EventsStorage::SyncPosition stored = storage->getSyncPosition();
    return {stored.lastServerEventID, stored.caughtUp};
}

void ServerEventFixture::setPosition(std::uint64_t lastServerEventID, bool caughtUp)
{
    const auto storage = pump()->eventsStorage();
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->setSyncPosition(lastServerEventID, caughtUp), Result::Ok);
}

// Starts from the short test timings and replaces the pump's whole set, so timings a test has set
// before this call are lost.
void ServerEventFixture::withoutPullsAfterDelivery()
{
    ProtoEventer::SubscriptionTimings timings = KernelSessionFixture::shortSubscriptionTimings();
    timings.pullAfterDelivery = false;
    pump()->setSubscriptionTimings(timings);
}

} // namespace CQ::Test
