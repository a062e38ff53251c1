/*
 * Drives the event pump against a scripted protocol peer and checks both ends: the rows left in
 * the events table and the requests the peer received. Work enters through the queue methods or
 * straight into the storage. Then drain(), pushAllAndWait() or a pushBy() lets the push stage run
 * before anything is compared. Two tables of cases cover what each recording stores and what each
 * account-wide kind sends. The remaining tests answer with chosen status codes to show when a row
 * goes, stays marked, holds back later rows or is announced as failed. The answers must be set up
 * before the push they are meant for.
 */
#include "sync/ProtoEventer.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/TestIdentifiers.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Test::NoDocText;
using CQ::Test::TestDoc;
using CQ::Test::TestDocText;
using CQ::Test::TestField;
using CQ::Test::TestFieldText;
using CQ::Test::TestFile;
using CQ::Test::TestFileText;
using CQ::Test::TestParent;
using CQ::Test::TestParentText;
using namespace CQ;
using namespace std::chrono_literals;
using CQ::Test::annContact;
using CQ::Test::annPayload;
using CQ::Test::EventPumpFixture;
using CQ::Test::eventually;
using CQ::Test::FileServer;
using CQ::Test::FileStoragePeer;
using CQ::Test::ProtocolPeer;
using CQ::Test::Row;
using CQ::Test::ScopedListener;
using ID = Object::ID;
using PID = DocumentParticipant::ID;
using Request = EventsStorage::Request;
using Types = std::vector<int>;

// A failed push leaves this bit in the stored kind, so a marked kind-15 row reads back as 15 |
// kMark and no longer compares equal to plain 15.
constexpr int kMark = EventsStorage::FailedMark;
// The message types are kept as plain int so that they fit into Types, the vector that typesSent()
// is compared with.
constexpr int kContactsUpdate = corequill::CQ_CONTACTS_UPDATE;
constexpr int kContactsDelete = corequill::CQ_CONTACTS_DELETE;
constexpr int kLegalsUpdate = corequill::CQ_LEGALS_UPDATE;
constexpr int kFileDelete = corequill::CQ_FILE_DELETE;
constexpr int kFileCheck = corequill::CQ_FILE_CHECK;
constexpr int kFileUpload = corequill::CQ_FILE_UPLOAD;
constexpr int kFileApprove = corequill::CQ_FILE_UPLOAD_APPROVE;

// A reply envelope of `type` with `status` and no body.
ProtocolPeer::Action answer(int type, int status)
{
    ProtocolPeer::Response reply;
    // The protobuf setter takes the enum, while the tests pass the int constants above, hence the
    // cast.
    reply.set_message_type(static_cast<corequill::MessageType>(type));
    reply.set_error_code(status);
    return ProtocolPeer::Action::send(reply);
}

std::shared_ptr<ProtoEventer> eventPump()
{
    return ProtoEventer::getInstance();
}

// Waits for a pushAll() to end.
void pushAllAndWait()
{
    eventPump()->pushAll();
    // The push goes on after pushAll() has returned, so reading rows or requests without this wait
    // would race with it.
    eventPump()->waitUntilIdle();
}

// The rows' event identifiers, oldest first.
std::vector<std::int64_t> rowIDs(EventsStorage& events)
{
    // Tests compare these identifiers with the ones addEvent() returned, which shows exactly which
    // rows survived a pass, even where several rows have the same kind and payload.
    std::vector<std::int64_t> ids;
    for (const auto& row : events.getEventRows(Request::allEvents()))
        ids.push_back(std::get<0>(row).eventID);
    return ids;
}

class ProtoEventerTest : public EventPumpFixture
{};

// One call on the pump and the rows it must leave behind. An empty `stored` means that the call
// must record nothing, and two entries mean that one call writes two rows in that order.
struct Recording
{
    const char* name;
    std::function<void(ProtoEventer&)> record;
    std::vector<Row> stored;
};

// All entries run one after another into the same table, with no clearing in between, so their
// order here is the order of the expected rows. An entry that should store nothing has no check of
// its own: a stray row from it would shift the rows after it and break the comparison of the whole
// list.
const Recording kRecordings[] = {
    {"document's file gone",
     [](ProtoEventer& p) { p.queueFileEvent(TestDoc, TestFile); },
     {{EventKind::FileDeleted, TestDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"document's zero file", [](ProtoEventer& p) { p.queueFileEvent(TestDoc, ID()); }, {}},
    {"image gone",
     [](ProtoEventer& p) { p.queueFileEvent(TestFile); },
     {{EventKind::FileDeleted, NoDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"zero image gone", [](ProtoEventer& p) { p.queueFileEvent(ID()); }, {}},
    {"field image to upload",
     [](ProtoEventer& p) { p.queueAnnotationFileEvent(TestDoc, TestFile); },
     {{EventKind::FileUploaded, TestDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"image to upload",
     [](ProtoEventer& p) { p.queueAnnotationFileEvent(TestFile); },
     {{EventKind::FileUploaded, NoDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"zero image to upload", [](ProtoEventer& p) { p.queueAnnotationFileEvent(ID()); }, {}},
    {"initials", [](ProtoEventer& p) { p.queueInitialsChanged(); }, {{32, NoDocText, "null"}}},
    {"signature", [](ProtoEventer& p) { p.queueSignatureChanged(); }, {{33, NoDocText, "null"}}},
    {"no contacts saved", [](ProtoEventer& p) { p.queueContactsSaved({}); }, {}},
    {"contact saved",
     [](ProtoEventer& p) { p.queueContactsSaved({annContact()}); },
     {{15, NoDocText, annPayload()}}},
    {"no contacts removed", [](ProtoEventer& p) { p.queueContactsRemoved({}); }, {}},
    {"contacts removed",
     [](ProtoEventer& p) {
         // One participant by number and one by address, because the payload writes them
         // differently: 7 stays a JSON number and the address becomes a string in the same array.
         p.queueContactsRemoved({PID::fromUser(7), PID::fromEmail("ann@x.example")});
     },
     {{16, NoDocText, R"({"participants":[7,"ann@x.example"]})"}}},
    {"document created",
     [](ProtoEventer& p) { p.queueDocumentCreated(TestDoc); },
     {{EventKind::DocumentAdded, TestDocText, "null"}}},
    {"document removed, not cached",
     [](ProtoEventer& p) { p.queueDocumentRemoved(TestDoc); },
     {{EventKind::DocumentRemoved, TestDocText, R"({"name":""})"}}},
    {"next state",
     [](ProtoEventer& p) { p.queueDocumentEvent90(TestDoc); },
     {{EventKind::DocumentStateChanged, TestDocText, "null"}}},
    {"read",
     [](ProtoEventer& p) { p.queueDocumentEvent89(TestDoc); },
     {{EventKind::DocumentRead, TestDocText, "null"}}},
    {"saved",
     [](ProtoEventer& p) { p.queueDocumentEvent93(TestDoc); },
     {{EventKind::DocumentSaved, TestDocText, "null"}}},
    {"sign order",
     [](ProtoEventer& p) { p.queueDocumentEvent92(TestDoc); },
     {{EventKind::SignOrderChanged, TestDocText, "null"}}},
    {"preview",
     [](ProtoEventer& p) { p.queueDocumentEvent79(TestDoc); },
     {{EventKind::PreviewUploaded, TestDocText, "null"}}},
    {"content",
     [](ProtoEventer& p) { p.queueDocumentEvent76(TestDoc); },
     {{EventKind::DocumentUploaded, TestDocText, "null"}}},
    {"update time field",
     [](ProtoEventer& p) { p.queueDocumentFieldsUpdated(TestDoc, 8); },
     {{EventKind::DocumentPropertiesChanged, TestDocText, R"({"fields":"001000"})"}}},
    {"no field bits", [](ProtoEventer& p) { p.queueDocumentFieldsUpdated(TestDoc, 0); }, {}},
    {"moved",
     [](ProtoEventer& p) { p.queueDocumentParentChanged(TestDoc, TestParent); },
     {{EventKind::DocumentMoved, TestDocText, R"({"parentID":")" + TestParentText + R"("})"}}},
    {"participant invited: ParticipantInvited, then ParticipantChanged",
     [](ProtoEventer& p) { p.queueParticipantEvents(TestDoc, PID::fromUser(7)); },
     {{EventKind::ParticipantInvited, TestDocText, R"({"user":7})"},
      {EventKind::ParticipantChanged, TestDocText, R"({"user":7})"}}},
    {"participant changed",
     [](ProtoEventer& p) { p.queueParticipantEvent87(TestDoc, PID::fromEmail("ann@x.example")); },
     {{EventKind::ParticipantChanged, TestDocText, R"({"user_email":"ann@x.example"})"}}},
    {"participant's fields",
     [](ProtoEventer& p) { p.queueParticipantEvent95(TestDoc, PID::fromUser(9)); },
     {{EventKind::ParticipantFieldsChanged, TestDocText, R"({"user":9})"}}},
    {"participant removed",
     [](ProtoEventer& p) { p.queueParticipantEvent88(TestDoc, PID::fromUser(9)); },
     {{EventKind::ParticipantRemoved, TestDocText, R"({"user":9})"}}},
    {"field placed",
     [](ProtoEventer& p) { p.queueAnnotationEvent84(TestDoc, TestField); },
     {{EventKind::FieldChanged, TestDocText, R"({"annotation":")" + TestFieldText + R"("})"}}},
    // Last, so that a row stored by mistake before it shows.
    {"field removed",
     [](ProtoEventer& p) { p.queueAnnotationEvent85(TestDoc, TestField); },
     {{EventKind::FieldRemoved, TestDocText, R"({"annotation":")" + TestFieldText + R"("})"}}},
};

} // namespace

// While the peer holds the first push, every recording operation's rows are
// in the table in call order (kind, document column, payload); a zero file,
// an empty list and zero field bits store nothing. The rows are read while
// the push stage waits, since a drained pump would have delivered some.
TEST_F(ProtoEventerTest, RecordingOperationsStoreTheirRows)
{
    // The replies must be held before the first contact is queued. Otherwise that push could be
    // answered, and its row removed, before the table is read.
    peer().holdReplies();
    pump()->queueContactsSaved({annContact()});
    // Waits until the push is really at the peer. From here on the push stage is busy with it, and
    // the recordings below can only pile up in the table.
    ASSERT_TRUE(peer().waitForRequests(1));

    // The contact whose push is held still has its row, since a row goes only after its answer. It
    // is therefore the first one expected.
    std::vector<Row> expected{{15, NoDocText, annPayload()}};
    for (const Recording& recording : kRecordings) {
        recording.record(*pump());
        expected.insert(expected.end(), recording.stored.begin(), recording.stored.end());
    }
    const auto storage = events();
    ASSERT_TRUE(storage);
    // Rows are stored some time after the queue call returns, so the count is polled. The test is
    // for at least the expected number, not for equality, so that a surplus row ends the wait and
    // then shows up in the comparison of the rows.
    EXPECT_TRUE(eventually([&] { return storage->count() >= static_cast<std::int64_t>(expected.size()); }));
    EXPECT_EQ(rows(), expected);
}

// Each account-wide kind goes out with its message and its row goes once
// delivered: 15 and 16 the contact messages, 32 and 33 the legals update of
// the stored image, FileDeleted the file deletion and FileUploaded the upload of a file the
// server lacks (check, upload address, PUT, approval), both owned by the
// user when there is no document. DocumentSaved and a stored DocumentRestored send nothing and go.
TEST_F(ProtoEventerTest, EachKindSendsItsMessage)
{
    // The stored rows of kinds 32 and 33 have the payload "null" and name no file, so the push has
    // to take the file from the user's record. The identifiers all differ, so that sending the
    // initials for the signature, or the second file of a pair for the first, would be noticed.
    const ID initials(21, 22, 23, 24);
    const ID signature(11, 12, 13, 14);
    const auto users = Storage::getInstance()->usersStorage();
    ASSERT_EQ(users->setInitialsFileIDs(UserID, initials, ID(25, 26, 27, 28)), Result::Ok);
    ASSERT_EQ(users->setSignatureFileIDs(UserID, signature, ID(15, 16, 17, 18)), Result::Ok);

    FileStoragePeer fileStorage;
    ASSERT_TRUE(fileStorage.start());
    const std::string uploadPath = "/upload/" + TestFile.toString();
    FileManager::getInstance()->setRootPath(kernel().config().dataFolder);
    const std::string source = kernel().folder() / "image";
    std::ofstream(source, std::ios::binary) << "image bytes";
    // The upload case needs a file that the file manager knows under TestFile. Without it there
    // would be no content to send. A return of 0 is success here.
    ASSERT_EQ(FileManager::getInstance()->addFile(TestFile, source, "file-key"), 0);

    FileServer::acceptUploads(peer(), fileStorage);

    // A file without a document is sent with an owner in the document field: the user's number in
    // the first half of the identifier and zero in the second.
    const ID userOwner = ID::fromHalves(UserID, 0);
    // `sent` lists every request expected for the case, in order. `check` may be empty, and then
    // the types alone are compared.
    struct Case
    {
        const char* name;
        std::function<void()> record;
        Types sent;
        // Checks the last request sent.
        std::function<void(const ProtocolPeer::Request&)> check;
    };
    const Case cases[] = {
        {"contacts saved",
         [] { pump()->queueContactsSaved({annContact()}); },
         {kContactsUpdate},
         [](const ProtocolPeer::Request& r) {
             EXPECT_NE(r.contacts_update().contacts().find("ann@x.example"), std::string::npos);
         }},
        {"contacts removed", [] { pump()->queueContactsRemoved({PID::fromUser(7)}); }, {kContactsDelete}, {}},
        {"initials",
         [] { pump()->queueInitialsChanged(); },
         {kLegalsUpdate},
         [&](const ProtocolPeer::Request& r) {
             EXPECT_EQ(r.legals_update().type(), corequill::LEGALS_INITIALS);
             EXPECT_EQ(idFromProto(r.legals_update().file()), initials);
         }},
        {"signature",
         [] { pump()->queueSignatureChanged(); },
         {kLegalsUpdate},
         [&](const ProtocolPeer::Request& r) {
             EXPECT_EQ(r.legals_update().type(), corequill::LEGALS_SIGNATURE);
             EXPECT_EQ(idFromProto(r.legals_update().file()), signature);
         }},
        {"image to upload",
         [] { pump()->queueAnnotationFileEvent(TestFile); },
         {kFileCheck, kFileUpload, kFileApprove},
         [&](const ProtocolPeer::Request& r) {
             // An ASSERT, not an EXPECT, because files(0) below must not be read from an empty
             // list. It leaves only this lambda, and the loop over the cases goes on.
             ASSERT_EQ(r.file_upload_approve().files_size(), 1);
             EXPECT_EQ(idFromProto(r.file_upload_approve().files(0).document_id()), userOwner);
             EXPECT_EQ(idFromProto(r.file_upload_approve().files(0).file_id()), TestFile);
         }},
        // The server's record of the images is read first: it may name the
        // image again.
        {"image to delete",
         [] { pump()->queueFileEvent(TestFile); },
         {corequill::CQ_LEGALS_LIST, kFileDelete},
         [&](const ProtocolPeer::Request& r) {
             ASSERT_EQ(r.file_delete().files_size(), 1);
             EXPECT_EQ(idFromProto(r.file_delete().files(0).document_id()), userOwner);
             EXPECT_EQ(idFromProto(r.file_delete().files(0).file_id()), TestFile);
         }},
        {"document saved", [] { pump()->queueDocumentEvent93(TestDoc); }, {}, {}},
        {"stored kind DocumentRestored",
         [] {
             // This row is written straight into the storage, past the pump's queue methods, so
             // pushAllAndWait() has to start the pass. addEvent() gives 0 when the row could not
             // be stored.
             ASSERT_NE(events()->addEvent(
                           DocumentEventImpl(Event::Info{0, EventKind::DocumentRestored}, TestDoc, PID())),
                       0);
             pushAllAndWait();
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        ASSERT_TRUE(drain());
        // Only the requests since the previous call are returned, so each case sees its own. For
        // the image upload that is the check, the upload and the approval.
        const Types sent = typesSent();
        EXPECT_EQ(sent, c.sent);
        // With nothing sent, the last received request would belong to an earlier case, or there
        // would be none at all and back() would be undefined.
        if (c.check && !sent.empty())
            c.check(peer().received().back().request);
        EXPECT_TRUE(rows().empty());
    }
    // The approval alone does not show that the bytes went out. The file must also have arrived at
    // the storage peer, under the path built from its identifier.
    EXPECT_TRUE(fileStorage.file(uploadPath).has_value());
    // The file storage ends with this function while the peer belongs to the fixture, so the
    // upload handler is taken off before that.
    peer().setHandler(corequill::CQ_FILE_UPLOAD, {});
}

// The status of a kind-15 push decides: 200, 400, 403 and 404 remove the
// row; 302, 401, 500, 502, 503, 707, 900 and 912 keep it with the failure
// mark set once, also after a failed re-push. A 401 makes the kernel renew
// the token once and send again: the second answer decides.
TEST_F(ProtoEventerTest, StatusDecidesWhetherTheRowStays)
{
    // Answers when no queued reply is left. The case {401} relies on it: the first request takes
    // the queued 401, and the one sent again after the renewal gets its success from here.
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request));
    });
    // `replies` are the answers queued for one push, and `delivered` tells whether the row must be
    // gone afterwards. {401} and {401, 401} differ only in the answer to the request sent again.
    struct Case
    {
        std::vector<int> replies;
        bool delivered;
    };
    const Case cases[] = {
        {{200}, true},  {{400}, true},       {{403}, true},  {{404}, true},  {{401}, true},
        {{302}, false}, {{401, 401}, false}, {{500}, false}, {{502}, false}, {{503}, false},
        {{707}, false}, {{900}, false},      {{912}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("replies " + std::to_string(c.replies.front()) + " x" +
                     std::to_string(c.replies.size()));
        // A row kept by the previous case is for the same contact and would hold back the one
        // queued below, so each case starts with an empty table. The requests already counted are
        // dropped as well.
        clearEvents();
        (void)typesSent();
        // The provider's count runs on through all the cases, so the renewals of one case are the
        // difference from this value.
        const std::size_t renewals = kernel().provider().callCount(true);
        const bool refused = c.replies.front() == ReplyStatus::Unauthorized;
        for (const int status : c.replies)
            peer().queue(corequill::CQ_CONTACTS_UPDATE, answer(kContactsUpdate, status));

        pump()->queueContactsSaved({annContact()});
        ASSERT_TRUE(drain());
        // A 401 costs two requests and one renewal, whether the second answer is a success or
        // another 401. Any other status costs one request and no renewal, so a 503, for example,
        // is not retried within the same push.
        EXPECT_EQ(typesSent(), Types(refused ? 2 : 1, kContactsUpdate));
        EXPECT_EQ(kernel().provider().callCount(true) - renewals, refused ? 1u : 0u);
        if (c.delivered) {
            EXPECT_TRUE(storedKinds().empty());
            continue;
        }
        EXPECT_EQ(storedKinds(), Types{15 | kMark});

        // The first round used up the queued answers. Without new ones, the handler above would
        // answer with success and the row would go.
        for (const int status : c.replies)
            peer().queue(corequill::CQ_CONTACTS_UPDATE, answer(kContactsUpdate, status));
        pushAllAndWait();
        // Only rows that stayed get here, so the number of requests equals the number of replies:
        // two for {401, 401} and one for the others.
        EXPECT_EQ(typesSent(), Types(c.replies.size(), kContactsUpdate));
        EXPECT_EQ(storedKinds(), Types{15 | kMark});
    }
}

// Three stored kind-15 rows of Ann's contact and a fourth of Bob's, the
// second answered 500: one pushAll delivers and removes the first, keeps the
// second, leaves the third (same contact) untried behind it, and delivers
// Bob's row.
TEST_F(ProtoEventerTest, AnUndeliveredContactRowHoldsBackOnlyItsContactsLaterRows)
{
    // The rows are added to the table directly, so that the single pass below meets all four
    // together, in a known order, with the answers already queued.
    const auto storage = events();
    ASSERT_TRUE(storage);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(
            storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {annContact()})));
    const ContactInfo bob(PID::fromEmail("bob@x.example"), 0, "Bob", "Ray", "", "bob@x.example", "",
                          ContactInfo::AccountUnknown);
    ids.push_back(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {bob})));
    // Three answers for four rows: 200 for Ann's first, 500 for her second and 200 for Bob's. If
    // her third row were tried as well, it would take Bob's answer and a fourth request would be
    // counted.
    peer().queue(corequill::CQ_CONTACTS_UPDATE, answer(kContactsUpdate, 200));
    peer().queue(corequill::CQ_CONTACTS_UPDATE, answer(kContactsUpdate, 500));
    peer().queue(corequill::CQ_CONTACTS_UPDATE, answer(kContactsUpdate, 200));

    pushAllAndWait();
    EXPECT_EQ(typesSent(), (Types{kContactsUpdate, kContactsUpdate, kContactsUpdate}));
    EXPECT_NE(peer().received().back().request.contacts_update().contacts().find("bob@"), std::string::npos);
    EXPECT_EQ(rowIDs(*storage), (std::vector<std::int64_t>{ids[1], ids[2]}));
}

// A (file of document X, its deletion always 500), B (DocumentSaved of X), C (file of
// document Y), stored in that order: the first pushAll pass sends A, leaves B
// behind it and delivers C; the next two send A alone. Then A is parked: the
// next pushAll passes over A and B, which stay, and with nothing else to send
// tries A last. A pushBy of X's rows sends A again.
TEST_F(ProtoEventerTest, ParkedRowHoldsBackOnlyItsDocument)
{
    // A and B belong to docX and C to docY, so what holds B back must leave C alone.
    const ID docX(0x10, 0, 0, 1);
    const ID docY(0x20, 0, 0, 2);
    const ID fileA(0xa, 0, 0, 1);
    const ID fileC(0xc, 0, 0, 3);
    peer().setHandler(corequill::CQ_FILE_DELETE, [fileA](const ProtocolPeer::Request& request) {
        if (idFromProto(request.file_delete().files(0).file_id()) == fileA)
            return answer(kFileDelete, 500);
        // A successful deletion needs two codes: the one of the envelope, set by replyTo(), and
        // one for the file itself, added here.
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_file_delete()->add_files()->set_error_code(200);
        return ProtocolPeer::Action::send(reply);
    });
    // Reads the whole history of the peer, not just the latest pass, which is why `expected` is
    // added to and not replaced.
    const auto deletedFiles = [this] {
        std::vector<ID> files;
        for (const auto& received : peer().received()) {
            if (received.request.message_type() == kFileDelete)
                files.push_back(idFromProto(received.request.file_delete().files(0).file_id()));
        }
        return files;
    };
    const auto storage = events();
    ASSERT_TRUE(storage);
    const std::int64_t a =
        storage->addEvent(FileEventImpl(Event::Info{0, EventKind::FileDeleted}, fileA, docX));
    const std::int64_t b =
        storage->addEvent(DocumentEventImpl(Event::Info{0, EventKind::DocumentSaved}, docX, PID()));
    const std::int64_t c =
        storage->addEvent(FileEventImpl(Event::Info{0, EventKind::FileDeleted}, fileC, docY));

    std::vector<ID> expected;
    // Runs as many passes as a row may fail before it is parked. The list of deletions grows from
    // A, C after the first pass to A, C, A and then A, C, A, A.
    for (int pass = 1; pass <= ProtoEventer::MaxFailedPushes; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        pushAllAndWait();
        expected.push_back(fileA);
        // C is delivered in the first pass and its row is removed, so later passes have nothing to
        // send for docY.
        if (pass == 1)
            expected.push_back(fileC);
        EXPECT_EQ(deletedFiles(), expected);
        // B would send no request even if it were reached, so only its row can tell: a
        // DocumentSaved row goes as soon as its turn comes, and its presence means that it is
        // still waiting behind A.
        EXPECT_EQ(rowIDs(*storage), (std::vector<std::int64_t>{a, b}));
    }
    (void)c;

    // One pass more than the limit. A is still sent once, as the last resort of a pass without
    // other work, so parking delays a row but does not drop it.
    pushAllAndWait();
    expected.push_back(fileA);
    EXPECT_EQ(deletedFiles(), expected);
    EXPECT_EQ(rowIDs(*storage), (std::vector<std::int64_t>{a, b}));

    // The promise is shared with the callback, because a timeout in the ASSERT below leaves this
    // function while the callback may still be called later.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> called = done->get_future();
    pump()->pushBy(Request::byDocumentID(docX), 1, [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(called.wait_for(CQ::Test::scaled(30s)), std::future_status::ready);
    // True does not mean that the rows were delivered: A was answered 500 again, and both rows are
    // still there afterwards.
    EXPECT_TRUE(called.get());
    expected.push_back(fileA);
    EXPECT_EQ(deletedFiles(), expected);
    EXPECT_EQ(rowIDs(*storage), (std::vector<std::int64_t>{a, b}));
}

// A DocumentAdded row of a document the cache holds fails (the creation answers
// 500): the row keeps the mark and kind DocumentUploadFailed is broadcast on the document
// manager's broadcaster; a second DocumentAdded of the same document waits behind the
// failed one (it is not sent), and no second DocumentUploadFailed is heard.
TEST_F(ProtoEventerTest, FailedCreationIsAnnouncedOnce)
{
    const CQ::Test::TestKeyPair& pair = CQ::Test::TestKeys::user();
    UserKeys keys;
    keys.accountPassword = pair.password;
    keys.accountPublicKey = pair.publicKey;
    keys.accountPrivateKey = pair.privateKey;
    keys.accountPrivateKeySalt = pair.privateKeySalt;
    SessionImpl::getInstance()->setUserKeys(keys);

    const std::shared_ptr<DocumentImpl> document = DocumentImpl::create({});
    ASSERT_TRUE(document);
    DocumentParticipant author;
    author.id = PID::fromUser(UserID);
    author.role = DocumentParticipant::RoleAuthor;
    author.status = DocumentParticipant::StatusUnread;
    document->setAuthor(author);
    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->markDirty(document), Result::Ok);
    // Makes sure that the manager finds the document by its identifier, since this test is about a
    // document that the cache holds.
    std::shared_ptr<DocumentImpl> cached;
    ASSERT_EQ(manager->getDocumentImpl(document->getID(), cached), Result::Ok);
    // Setting up the document may have recorded rows of its own, which would mix with the kinds
    // compared below.
    clearEvents();

    peer().setHandler(corequill::CQ_DOCUMENT_CREATE, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 500));
    });
    // Listens before the creation is queued, so that the announcement cannot be missed.
    // DocumentUploaded is included so that a success announced by mistake would show up in the
    // list too.
    const ScopedListener listener(manager, {EventKind::DocumentUploaded, EventKind::DocumentUploadFailed});
    pump()->queueDocumentCreated(document->getID());
    ASSERT_TRUE(drain());
    EXPECT_EQ(storedKinds(), Types{EventKind::DocumentAdded | kMark});
    EXPECT_EQ(listener.received(), Types{EventKind::DocumentUploadFailed});

    pump()->queueDocumentCreated(document->getID());
    ASSERT_TRUE(drain());
    // The second row has no mark because it was not tried. A mark on it, or a second creation
    // request, would mean that it had overtaken the failed row.
    EXPECT_EQ(storedKinds(), (Types{EventKind::DocumentAdded | kMark, EventKind::DocumentAdded}));
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
    EXPECT_EQ(listener.received(), Types{EventKind::DocumentUploadFailed});
}
