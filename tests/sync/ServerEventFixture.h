#pragma once

#include "protobuf/corequill/corequill_account.pb.h"
#include "protobuf/corequill/corequill_document.pb.h"
#include "protocol/ServerEventType.h"
#include "storage/DocumentsStorage.h"
#include "support/ModelServerFixture.h"
#include "support/ProtocolPeer.h"
#include "sync/ProtoEventer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace CQ {

/// Positions in the failure messages of the tests.
inline void PrintTo(const ProtoEventer::PullPosition& position, std::ostream* out)
{
    *out << "(" << position.lastServerEventID << ", " << (position.caughtUp ? "caught up" : "not caught up")
         << ")";
}

} // namespace CQ

namespace CQ::Test {

/// The stored position the tests that pull from a known position start at.
constexpr std::uint64_t kStart = 100;

/// A reply of `type` with the envelope code `code` and nothing else: a
/// refusal, or (500) a failure, as a local change's push meets it.
inline ProtocolPeer::Response answered(corequill::MessageType type, int code)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(type);
    reply.set_error_code(code);
    return reply;
}

/// ModelServerFixture with the server's event stream scripted: pages of
/// events for 128 (event list) answered in order, document lists (type 32;
/// a type not served gets 404), documents by identifier (33 through
/// serveDocumentByID()), and the legals list (type 113; 404 until served).
/// Events are built with the helpers below; the fixture's device is
/// "test-device-id" (the session configuration's device identifier), its
/// user 42. Without a stored position a pull loads the document lists
/// instead of events.
///
///     const auto document = serverDocument();
///     setPosition(1000, true);
///     queuePage({rename(1001, document, "New name")});
///     pump()->pullLast();
///     ASSERT_TRUE(pullDone());
///     EXPECT_EQ(position(), (ProtoEventer::PullPosition{1001, true}));
class ServerEventFixture : public ModelServerFixture
{
protected:
    using EventInfo = ProtoEventer::EventInfo;
    static constexpr const char* OtherDevice = "other-device";

    void SetUp() override;

    // The event stream.
    /// The next event-list request gets this page (200); later requests
    /// get an empty page unless more are queued or one repeats.
    void queuePage(std::vector<EventInfo> page);
    /// queuePage(), then a pull that is waited for (pullDone() must hold).
    void pull(std::vector<EventInfo> page);
    /// The next event-list request gets the envelope with `code`.
    void queueStatus(int code);
    /// The next event-list request fails: its connection is dropped on
    /// each attempt of the request channel (each shows in pageRequests()).
    void queueDrop();
    /// Every event-list request from now on gets `page` (a repeating peer)
    /// behind the queued answers; an empty page ends the repeat.
    void repeatPage(std::vector<EventInfo> page);
    /// The `last_event_id` of each event-list request so far.
    [[nodiscard]] std::vector<std::int64_t> pageRequests();

    // Lists.
    /// Type 32 of `type` answers `ids` with `lastEventID`.
    void serveList(int type, const std::vector<Object::ID>& ids, std::int64_t lastEventID);
    /// Type 32 of `type` is answered `code` (an error) until served.
    void failList(int type, int code);
    /// The document type of each type-32 request so far.
    [[nodiscard]] std::vector<int> listRequests();
    /// Type 113 answers these entries, in order.
    void serveLegals(const std::vector<corequill::LegalsListResponse::Legals>& entries);

    // Events (user 43 on OtherDevice unless said otherwise).
    [[nodiscard]] static EventInfo event(std::int64_t id, int type, const Object::ID& documentID = {});
    [[nodiscard]] static EventInfo ownDeviceEvent(std::int64_t id, int type, const Object::ID& documentID);
    /// An event of `type` carrying `field`.
    [[nodiscard]] static EventInfo fieldEvent(std::int64_t id, int type, const Object::ID& documentID,
                                              const corequill::DocumentField& field);
    /// A FieldChanged renaming the document, the name enciphered with its key.
    [[nodiscard]] static EventInfo rename(std::int64_t id, const std::shared_ptr<DocumentImpl>& document,
                                          const std::string& name);

    // Documents.
    /// A document of the signed-in user that only the server holds (it
    /// describes it by identifier); null when that failed.
    std::shared_ptr<DocumentImpl> serverOnlyDocument();
    /// Whether the document manager holds the document.
    [[nodiscard]] static bool isLocal(const Object::ID& id);

    // Outcome.
    /// Waits until no pump thread runs and the incoming worker is empty.
    [[nodiscard]] static bool pullDone();
    /// The document as the documents storage holds it now (a failed load
    /// fails the test).
    [[nodiscard]] static DocumentsStorage::Records storedRecords(const Object::ID& id);
    /// The stored position.
    [[nodiscard]] static ProtoEventer::PullPosition position();
    static void setPosition(std::uint64_t lastServerEventID, bool caughtUp);
    /// The pump's timings under which a delivery asks for no pull by
    /// itself: the test's script brings each page with a pull it starts.
    static void withoutPullsAfterDelivery();

    // The account's images.
    /// Gives the session an account key and loads the user's signature and
    /// initials; a test that calls it clears them (clearLegals) in TearDown.
    static void loadAccountImages();

private:
    // Read by the peer's handlers on its thread.
    std::mutex m_streamMutex;
    std::vector<EventInfo> m_repeated;
    std::map<int, corequill::DocumentIdListResponse> m_lists;
    std::map<int, int> m_failedLists;
};

} // namespace CQ::Test
