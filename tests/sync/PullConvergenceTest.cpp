// What a pull must not undo: changes applied as they were pushed, events whose
// document the server did not describe, the mark of a loaded account, local
// changes still queued; and a stop that must not wait for a server that holds
// its answer back.
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/RawDatabase.h"
#include "support/TestTime.h"
#include "sync/ServerEventFixture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using Position = ProtoEventer::PullPosition;

ProtocolPeer::Response describedWith(int entryCode)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(corequill::CQ_DOCUMENT_INFO);
    reply.set_error_code(200);
    reply.mutable_document_info()->add_documents()->set_error_code(entryCode);
    return reply;
}

// The document described without a content key for the signed-in user, as
// while its share to them is still being set up.
ProtocolPeer::Response describedWithoutKey(const Object::ID& documentID)
{
    ProtocolPeer::Response reply = describedWith(200);
    auto& document = *reply.mutable_document_info()->mutable_documents(0)->mutable_document();
    idToProto(documentID, *document.mutable_document_id());
    document.set_document_type(corequill::TYPE_DOCUMENT);
    document.set_state(corequill::STATE_CREATING);
    return reply;
}

ProtocolPeer::Response infoEnvelope(int code)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(corequill::CQ_DOCUMENT_INFO);
    reply.set_error_code(code);
    return reply;
}

} // namespace

class PullConvergenceTest : public ServerEventFixture
{
protected:
    // The signed-in user invited to the document.
    static EventInfo invitation(std::int64_t id, const Object::ID& documentID)
    {
        EventInfo invited = event(id, ServerEventType::ParticipantAdded, documentID);
        invited.set_user_id(42);
        invited.mutable_user()->set_user_id(42);
        return invited;
    }

    // Made by the signed-in user on another of their devices.
    static EventInfo createdElsewhere(std::int64_t id, const Object::ID& documentID)
    {
        EventInfo info = event(id, ServerEventType::DocumentCreated, documentID);
        info.set_user_id(42);
        return info;
    }
};

// A pushed rename applied as it came, then renamed here: the next pull, whose
// page still holds the pushed event, does not apply it again over the local name.
TEST_F(PullConvergenceTest, PushedEventIsNotAppliedAgainByThePull)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(kStart, true);
    const EventInfo pushed = rename(kStart + 1, document, "Pushed");
    pump()->queueEvent(pushed);
    ASSERT_TRUE(eventually([&] { return document->getName() == "Pushed"; }));
    ASSERT_TRUE(pullDone());

    document->setName("Local");
    queuePage({pushed});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(document->getName(), "Local");
    EXPECT_EQ(position(), (Position{kStart + 1, true}));
}

// The server does not describe the document of a DocumentCreated made on another of the
// user's devices: without a usable reply (500, a dropped connection) the pull
// ends before the event with the position kept, and the next pull brings the
// document; a refusal (404) passes over it.
TEST_F(PullConvergenceTest, UndescribedDocumentKeepsThePosition)
{
    struct Case
    {
        const char* name;
        std::vector<ProtocolPeer::Action> answers;
        Position afterFirst;
    };
    const std::vector<Case> cases = {
        {"500", {ProtocolPeer::Action::send(infoEnvelope(500))}, {kStart, false}},
        {"dropped connection",
         {ProtocolPeer::Action::drop(), ProtocolPeer::Action::drop(), ProtocolPeer::Action::drop()},
         {kStart, false}},
        {"entry 503", {ProtocolPeer::Action::send(describedWith(503))}, {kStart, false}},
        {"entry 404", {ProtocolPeer::Action::send(describedWith(404))}, {kStart + 1, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverOnlyDocument();
        ASSERT_TRUE(document);
        setPosition(kStart, true);
        for (const auto& answer : c.answers)
            peer().queue(corequill::CQ_DOCUMENT_INFO, answer);
        const EventInfo created = createdElsewhere(kStart + 1, document->getID());
        queuePage({created});
        // Asked for again only when the position was kept.
        if (!c.afterFirst.caughtUp)
            queuePage({created});

        {
            const LogCapture capture;
            pump()->pullLast();
            ASSERT_TRUE(pullDone());
            EXPECT_EQ(capture.contains("position kept"), !c.afterFirst.caughtUp);
            EXPECT_EQ(capture.contains("refused"), c.afterFirst.caughtUp);
        }
        EXPECT_EQ(position(), c.afterFirst);
        EXPECT_FALSE(isLocal(document->getID()));

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{kStart + 1, true}));
        // Passed over for good once refused.
        EXPECT_EQ(isLocal(document->getID()), !c.afterFirst.caughtUp);
    }
}

// An invitation to a document this device does not hold brings the document
// when it names the signed-in user (a first load would list it to them), and
// only then.
TEST_F(PullConvergenceTest, InvitationOfThisUserBringsTheDocument)
{
    struct Case
    {
        const char* name;
        std::int64_t invited;
        bool fetched;
    };
    const std::vector<Case> cases = {{"this user", 42, true}, {"another user", 77, false}};
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverOnlyDocument();
        ASSERT_TRUE(document);
        setPosition(id, true);
        EventInfo invited = event(++id, ServerEventType::ParticipantAdded, document->getID());
        invited.set_user_id(42);
        invited.mutable_user()->set_user_id(c.invited);
        queuePage({invited});
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(id), true}));
        EXPECT_EQ(isLocal(document->getID()), c.fetched);
    }
}

// The server answers an invitation's description with a 400 (its own, or a
// description without a content key for this user, as while the share is
// still being set up): the pull moves on, and the next pass asks again and
// brings the document.
TEST_F(PullConvergenceTest, UndescribedInvitationComesAtTheNextPass)
{
    struct Case
    {
        const char* name;
        bool withoutKey;
    };
    const std::vector<Case> cases = {{"entry 400", false}, {"no content key", true}};
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverOnlyDocument();
        ASSERT_TRUE(document);
        setPosition(id, true);
        peer().queue(corequill::CQ_DOCUMENT_INFO,
                     ProtocolPeer::Action::send(c.withoutKey ? describedWithoutKey(document->getID())
                                                             : describedWith(400)));
        queuePage({invitation(++id, document->getID())});
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(id), true}));
        EXPECT_FALSE(isLocal(document->getID()));

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_TRUE(isLocal(document->getID()));
        EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(id), true}));
    }
}

// A document the server does not describe (no content key for this user
// yet) is asked for at every pass, a process killed and started again
// meanwhile included, none of them waiting on it, and with any event naming
// it, until the server describes it or refuses it; then no more.
TEST_F(PullConvergenceTest, UndescribedDocumentIsAskedForAtEveryPassAcrossRestarts)
{
    constexpr int kPasses = 8;
    constexpr int kRestartAt = 3;
    struct Case
    {
        const char* name;
        bool refusedAtLast;
    };
    const std::vector<Case> cases = {{"described at last", false}, {"refused at last", true}};
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverOnlyDocument();
        ASSERT_TRUE(document);
        setPosition(id, true);
        // The event's own question, then one per pass.
        for (int k = 0; k <= kPasses; ++k)
            peer().queue(corequill::CQ_DOCUMENT_INFO,
                         ProtocolPeer::Action::send(describedWithoutKey(document->getID())));
        if (c.refusedAtLast)
            peer().queue(corequill::CQ_DOCUMENT_INFO, ProtocolPeer::Action::send(describedWith(404)));
        queuePage({invitation(++id, document->getID())});
        const std::size_t asked = requestsOf(corequill::CQ_DOCUMENT_INFO);
        for (int pass = 0; pass <= kPasses; ++pass) {
            SCOPED_TRACE(pass);
            if (pass == kRestartAt)
                pump()->reset(); // Killed and started again: nothing of its memory is left.
            pump()->pullLast();
            ASSERT_TRUE(pullDone());
            EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(id), true}));
            EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), asked + static_cast<std::size_t>(pass) + 1);
        }
        EXPECT_FALSE(isLocal(document->getID()));

        // An event naming it asks with that event.
        queuePage({rename(++id, document, "Renamed")});
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        ASSERT_EQ(isLocal(document->getID()), !c.refusedAtLast);
        if (!c.refusedAtLast) {
            EXPECT_EQ(storedRecords(document->getID()).document.name, "Renamed");
        }
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), asked + kPasses + 2) << "asked for no more";
    }
}

// A document the server could not describe that the events storage cannot
// keep for the next passes is not passed over: the pull ends before its event,
// and the next pull, the storage mended, asks with the event again.
TEST_F(PullConvergenceTest, UndescribedDocumentNotKeptLeavesItsEvent)
{
    const auto document = serverOnlyDocument();
    ASSERT_TRUE(document);
    setPosition(kStart, true);
    const std::string path =
        kernel().config().dataFolder + "/" + Storage::DatabaseFolderName + "/" + Storage::FileNames[3];
    RawDatabase(path).exec("CREATE TRIGGER refuse BEFORE INSERT ON DocumentsToDescribe "
                           "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    peer().queue(corequill::CQ_DOCUMENT_INFO,
                 ProtocolPeer::Action::send(describedWithoutKey(document->getID())));
    const EventInfo invited = invitation(kStart + 1, document->getID());
    queuePage({invited});
    {
        const LogCapture capture;
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_TRUE(capture.contains("could not be kept"));
    }
    EXPECT_EQ(position(), (Position{kStart, false}));

    RawDatabase(path).exec("DROP TRIGGER refuse");
    queuePage({invited});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isLocal(document->getID()));
    EXPECT_EQ(position(), (Position{kStart + 1, true}));
}

// Invited before the author's device had named the document's PDF, this
// device kept a copy without content: no PDF and no pages, so the fields
// placed on the server afterwards found no page here. The announcement of
// the document (DocumentCreated, once its PDF is named) brings the server's complete
// copy in its place.
TEST_F(PullConvergenceTest, ACopyWithoutContentIsCompletedWhenTheDocumentIsAnnounced)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto content = document->getContentImpl();
    DocumentContentData complete = content->data();
    complete.pdfFileID = Object::ID::generate();
    ASSERT_EQ(complete.pageCount, 2);
    DocumentContentData empty = complete;
    empty.pdfFileID = Object::ID();
    empty.pageCount = 0;
    content->setData(empty);
    serveDocumentByID(document);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->removeDocument(document->getID()), Result::Ok);
    setPosition(kStart, true);
    EventInfo invited = event(kStart + 1, ServerEventType::ParticipantAdded, document->getID());
    invited.set_user_id(42);
    invited.mutable_user()->set_user_id(42);
    queuePage({invited});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    ASSERT_TRUE(isLocal(document->getID()));
    ASSERT_TRUE(storedRecords(document->getID()).content.pdfFileID.isZero());

    content->setData(complete);
    serveDocumentByID(document);
    queuePage({createdElsewhere(kStart + 2, document->getID())});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    const DocumentsStorage::Records records = storedRecords(document->getID());
    EXPECT_EQ(records.content.pdfFileID, complete.pdfFileID);
    EXPECT_EQ(records.content.pageCount, complete.pageCount);
    std::size_t fields = 0;
    for (const auto& page : records.annotations)
        fields += page.second.size();
    EXPECT_EQ(fields, 2u);
    EXPECT_EQ(position(), (Position{kStart + 2, true}));
}

// An account loaded at position 0 whose event list then fails stays loaded:
// the next pull asks for events, not for the document lists again.
TEST_F(PullConvergenceTest, LoadedAccountAtZeroIsNotLoadedAgain)
{
    setPosition(0, true);
    queueStatus(500);
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(position(), (Position{0, true}));

    const std::size_t lists = requestsOf(corequill::CQ_DOCUMENT_ID_LIST);
    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_ID_LIST), lists);
    EXPECT_EQ(pageRequests(), (std::vector<std::int64_t>{0, 0}));
}

// A load of the document lists leaves a document with queued rows as it is
// here; the others are stored from the server.
TEST_F(PullConvergenceTest, LoadKeepsDocumentWithQueuedRows)
{
    const auto edited = serverDocument();
    const auto other = serverDocument();
    ASSERT_TRUE(edited && other);
    for (const auto& document : {edited, other}) {
        document->setName("On the server");
        serveDocumentByID(document);
        document->setName("Here");
        ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    }
    const auto storage = pump()->eventsStorage();
    ASSERT_TRUE(storage);
    ASSERT_NE(storage->addEvent(DocumentEventImpl(Event::Info{0, EventKind::DocumentRenamed}, edited->getID(),
                                                  DocumentParticipant::ID())),
              0);
    serveList(corequill::TYPE_DOCUMENT, {edited->getID(), other->getID()}, 500);
    serveList(corequill::TYPE_TEMPLATE, {}, 500);
    serveList(corequill::TYPE_ARCHIVE, {}, 500);

    pump()->pullLast();
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(position(), (Position{500, true}));
    std::shared_ptr<DocumentImpl> stored;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(edited->getID(), stored), Result::Ok);
    EXPECT_EQ(stored->getName(), "Here");
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(other->getID(), stored), Result::Ok);
    EXPECT_EQ(stored->getName(), "On the server");
}

// A first load whose description of a listed document got no document (the
// server could not describe it, or gave no usable reply) still ends loaded;
// the next pass asks for that document again and brings it.
TEST_F(PullConvergenceTest, LoadAsksAgainForADocumentItCouldNotDescribe)
{
    struct Case
    {
        const char* name;
        ProtocolPeer::Response answer;
    };
    const std::vector<Case> cases = {{"entry 400", describedWith(400)}, {"500", infoEnvelope(500)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverOnlyDocument();
        ASSERT_TRUE(document);
        setPosition(0, false);
        serveList(corequill::TYPE_DOCUMENT, {document->getID()}, 500);
        serveList(corequill::TYPE_TEMPLATE, {}, 500);
        serveList(corequill::TYPE_ARCHIVE, {}, 500);
        peer().queue(corequill::CQ_DOCUMENT_INFO, ProtocolPeer::Action::send(c.answer));
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{500, true}));
        EXPECT_FALSE(isLocal(document->getID()));

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_TRUE(isLocal(document->getID()));
    }
}

// The server holds back its description of a changed document while the pull
// applies the DocumentChanged: stop() returns all the same, and the event is left for the
// next pull.
TEST_F(PullConvergenceTest, StopDoesNotWaitForAHeldDescription)
{
    // Long enough that only the stop can end the wait.
    ProtoKernel::getInstance()->reset(std::chrono::minutes(5));
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    serveDocumentByID(document);
    setPosition(kStart, true);
    peer().queue(corequill::CQ_DOCUMENT_INFO, ProtocolPeer::Action::silence());
    queuePage({event(kStart + 1, ServerEventType::DocumentChanged, document->getID())});
    const std::size_t described = requestsOf(corequill::CQ_DOCUMENT_INFO);

    pump()->pullLast();
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_INFO) > described; }));
    std::future<void> stopping = std::async(std::launch::async, [pump = pump()] { pump->stop(); });
    const bool stopped = stopping.wait_for(scaled(kWait)) == std::future_status::ready;
    if (!stopped)
        peer().stop(); // Lets the request fail, so that the test can end.
    ASSERT_TRUE(stopped);
    EXPECT_EQ(position(), (Position{kStart, false}));
}

// Another of the user's devices took the signer off; this device applied that
// as it was pushed, invited the signer again, and was restarted, which
// forgets what it applied as it came. The next pull reads the removal again,
// with this device's newer invitation after it: the signer stays, as on the
// server.
TEST_F(PullConvergenceTest, AnInvitationHereOutlivesAnOlderRemovalReadAgain)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto participants = document->getParticipantManagerImpl();
    const DocumentParticipant::ID signer = DocumentParticipant::ID::fromUser(SignerID);
    ASSERT_EQ(participants->removeParticipant(signer), Result::Ok);
    DocumentParticipant invitation;
    invitation.id = signer;
    invitation.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(participants->inviteParticipant(invitation), Result::Ok);
    ASSERT_TRUE(drain());

    setPosition(kStart, true);
    EventInfo removed = event(kStart + 1, ServerEventType::ParticipantRemoved, document->getID());
    removed.set_user_id(UserID);
    removed.mutable_user()->set_user_id(SignerID);
    removed.mutable_user()->set_role(DocumentParticipant::RoleSigner);
    EventInfo invited = ownDeviceEvent(kStart + 2, ServerEventType::ParticipantAdded, document->getID());
    *invited.mutable_user() = removed.user();
    queuePage({removed, invited});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());

    EXPECT_GE(participants->indexOf(signer), 0);
    const DocumentsStorage::Records records = storedRecords(document->getID());
    EXPECT_TRUE(std::any_of(records.participants.participants.begin(),
                            records.participants.participants.end(),
                            [&](const DocumentParticipant& p) { return p.id == signer; }));
    EXPECT_EQ(position(), (Position{kStart + 2, true}));
}

// A document removed here does not come back from the server's older events:
// not while its removal waits in the queue (the server still describes it),
// nor when this device's own removal comes back after an older change had
// brought the document back.
TEST_F(PullConvergenceTest, ADocumentRemovedHereStaysRemoved)
{
    struct Case
    {
        const char* name;
        bool removalQueued;
        int type;
        bool own;
    };
    const std::vector<Case> cases = {
        {"an older change while the removal waits", true, ServerEventType::DocumentChanged, false},
        {"an older invitation while the removal waits", true, ServerEventType::ParticipantAdded, false},
        {"the removal's own echo", false, ServerEventType::DocumentRemoved, true},
    };
    const auto storage = pump()->eventsStorage();
    ASSERT_TRUE(storage);
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = c.removalQueued ? serverOnlyDocument() : serverDocument();
        ASSERT_TRUE(document);
        if (c.removalQueued) {
            ASSERT_NE(storage->addEvent(DocumentRemoveEventImpl(Event::Info{0, EventKind::DocumentRemoved},
                                                                document->getID(), "Removed",
                                                                DocumentParticipant::ID(), ContactInfo())),
                      0);
        }
        setPosition(id, true);
        EventInfo info =
            c.own ? ownDeviceEvent(++id, c.type, document->getID()) : event(++id, c.type, document->getID());
        info.set_user_id(UserID);
        if (c.type == ServerEventType::ParticipantAdded)
            info.mutable_user()->set_user_id(UserID);
        queuePage({info});
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(id), true}));
        EXPECT_FALSE(isLocal(document->getID()));
    }
}

} // namespace CQ::Test
