// Rows the document model writes to the events queue ahead of the change they
// go with (a state change, a removal, a read): no push pass takes such a row before
// the model hands it on, so the server never hears of a change that was not
// made here, nor before it is.
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/EventKind.h"
#include "foundation/Listener.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/DocumentParticipant.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/ModelServerFixture.h"
#include "support/RawDatabase.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

namespace EventKind = CQ::EventKind;
using Request = EventsStorage::Request;

std::vector<EventsStorage::EventRow> allQueuedRows()
{
    return Storage::getInstance()->eventsStorage()->getEventRows(Request::allEvents());
}

// The document's queued rows of `kind`, failed ones included.
std::vector<EventsStorage::EventRow> queuedRowsOf(const Object::ID& documentID, std::int32_t kind)
{
    return Storage::getInstance()->eventsStorage()->getEventRows(
        Request::byDocumentID(documentID) &&
        Request::byEventTypes({static_cast<std::uint32_t>(kind),
                               static_cast<std::uint32_t>(kind | EventsStorage::FailedMark)}));
}

// Runs one push pass over the whole queue and waits for its end; false when
// it did not end in time.
bool onePushPass()
{
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    ProtoEventer::getInstance()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    return passed.wait_for(scaled(kWait)) == std::future_status::ready;
}

// Hears the model announce a send, between the moment its state change is
// queued and the moment the document is stored, and runs a push pass right
// there (on the model's worker; a real listener would never wait). It waits
// for the pass to end, or for the state change to reach the server.
class PassInTheWindow : public Listener
{
public:
    explicit PassInTheWindow(std::function<std::size_t()> switchesSent)
        : m_switchesSent(std::move(switchesSent))
    {}

    std::vector<int> kinds() const override { return {EventKind::DocumentStateChanged}; }
    void onEvent(const Event&) override
    {
        if (!m_armed.exchange(false))
            return;
        const std::size_t before = m_switchesSent();
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> passed = done->get_future();
        ProtoEventer::getInstance()->pushBy(Request::allEvents(), 1, [done](bool) { done->set_value(); });
        // A pass that sends the state change broadcasts on this broadcaster
        // afterwards and so cannot end while this runs: the request itself
        // tells.
        (void)eventually([&] {
            return passed.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   m_switchesSent() != before;
        });
        m_sentInWindow.store(m_switchesSent() - before);
        m_ran.store(true);
    }

    void arm() { m_armed.store(true); }
    [[nodiscard]] bool ran() const { return m_ran.load(); }
    [[nodiscard]] std::size_t sentInWindow() const { return m_sentInWindow.load(); }

private:
    std::function<std::size_t()> m_switchesSent;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_ran{false};
    std::atomic<std::size_t> m_sentInWindow{0};
};

} // namespace

class StoredAheadRowsTest : public ModelServerFixture
{
protected:
    std::string documentsFile()
    {
        return kernel().config().dataFolder + "/" + Storage::DatabaseFolderName + "/d";
    }
    std::string eventsFile()
    {
        return kernel().config().dataFolder + "/" + Storage::DatabaseFolderName + "/e";
    }
    // The next start: nothing claimed, the documents read from their storage,
    // then one push pass and the queue drained; false when either did not end
    // in time.
    static bool startAgain()
    {
        pump()->reset();
        DocumentManagerImpl::getInstance()->reset();
        return onePushPass() && drain();
    }
};

// A send whose push pass comes while the document is being stored: the pass
// leaves the state change alone, and the change reaches the server once,
// after the document is stored. When the document cannot be stored, the send
// fails and the server never hears of it (before, the pass had sent it
// already, and the server had the document out for signing while it stayed
// a draft here).
TEST_F(StoredAheadRowsTest, APassLeavesAStateChangeAloneUntilItsDocumentIsStored)
{
    struct Case
    {
        const char* name;
        bool storable;
    };
    const Case cases[] = {{"document stored", true}, {"document not stored", false}};
    const auto listener =
        std::make_shared<PassInTheWindow>([this] { return requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE); });
    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->addListener(listener), Result::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        placeField(document, 0, AnnotationData::TypeText, DocumentParticipant::ID::fromUser(SignerID));
        ASSERT_EQ(manager->markDirty(document), Result::Ok);
        ASSERT_TRUE(drain());
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);
        if (!c.storable)
            RawDatabase(documentsFile())
                .exec("CREATE TRIGGER refuse BEFORE INSERT ON Documents BEGIN SELECT RAISE(ABORT, "
                      "'disk full'); END");

        listener->arm();
        const Result sent = DocumentManager::getInstance()->finishSigningDocument(document->getID());
        ASSERT_TRUE(drain());
        if (!c.storable)
            RawDatabase(documentsFile()).exec("DROP TRIGGER refuse");

        ASSERT_TRUE(listener->ran());
        EXPECT_EQ(listener->sentInWindow(), 0u);
        EXPECT_EQ(sent == Result::Ok, c.storable);
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE) - before, c.storable ? 1u : 0u);
        EXPECT_TRUE(allQueuedRows().empty());
        if (!c.storable) {
            EXPECT_EQ(document->getState(), Document::StateDraft);
        }
    }
    (void)manager->removeListener(listener);
}

// A send that could be neither stored nor taken back (a full disk refuses
// both; a log-out closing the storage between them does too): the state
// change stays in the queue, but the user was told the send failed and the
// document is still a draft here. No later pass sends it, in the same run or
// after the process started again; the user's next send reaches the server
// once.
TEST_F(StoredAheadRowsTest, ASendThatFailedIsNeverSentByARowThatCouldNotBeTakenBack)
{
    const std::pair<const char*, bool> cases[] = {{"same run", false}, {"after a restart", true}};
    const auto manager = DocumentManagerImpl::getInstance();
    for (const auto& [name, restart] : cases) {
        SCOPED_TRACE(name);
        auto document = serverDocument();
        ASSERT_TRUE(document);
        const Document::ID id = document->getID();
        placeField(document, 0, AnnotationData::TypeText, DocumentParticipant::ID::fromUser(SignerID));
        ASSERT_EQ(manager->markDirty(document), Result::Ok);
        ASSERT_TRUE(drain());
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);
        RawDatabase(documentsFile())
            .exec("CREATE TRIGGER refuse BEFORE INSERT ON Documents BEGIN SELECT RAISE(ABORT, 'disk full'); "
                  "END");
        RawDatabase(eventsFile())
            .exec("CREATE TRIGGER keep BEFORE DELETE ON Events BEGIN SELECT RAISE(ABORT, 'disk full'); END");

        EXPECT_NE(DocumentManager::getInstance()->finishSigningDocument(id), Result::Ok);
        ASSERT_TRUE(drain());
        RawDatabase(documentsFile()).exec("DROP TRIGGER refuse");
        RawDatabase(eventsFile()).exec("DROP TRIGGER keep");
        ASSERT_EQ(allQueuedRows().size(), 1u);
        EXPECT_EQ(document->getState(), Document::StateDraft);
        if (restart) {
            pump()->reset();
            manager->reset();
            document.reset();
            ASSERT_EQ(manager->getDocumentImpl(id, document), Result::Ok);
            EXPECT_EQ(document->getState(), Document::StateDraft);
        }

        ASSERT_TRUE(onePushPass());
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), before);
        EXPECT_TRUE(allQueuedRows().empty());
        EXPECT_EQ(document->getState(), Document::StateDraft);

        EXPECT_EQ(DocumentManager::getInstance()->finishSigningDocument(id), Result::Ok);
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE) - before, 1u);
        EXPECT_TRUE(allQueuedRows().empty());
    }
}

// After a restart, the state change a failed send left waits behind a row
// of its document that failed before (here a read). The user's retry of the
// document, which shows it waiting for the server while its rows go again,
// does not make that state change its own: the read reaches the server, the
// state change does not.
TEST_F(StoredAheadRowsTest, ARetryAfterARestartDoesNotSendAStateChangeThatWasNotMade)
{
    auto document = serverDocument();
    ASSERT_TRUE(document);
    const Document::ID id = document->getID();
    const auto events = Storage::getInstance()->eventsStorage();
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(42);
    const std::int64_t read = events->addEvent(DocumentEventImpl({0, EventKind::DocumentRead}, id, me));
    ASSERT_GT(read, 0);
    ASSERT_EQ(events->markEvent(read), Result::Ok);
    ASSERT_GT(events->addEvent(DocumentEventImpl({0, EventKind::DocumentStateChanged}, id, me)), 0);
    pump()->reset();
    const auto manager = DocumentManagerImpl::getInstance();
    manager->reset();
    document.reset();
    ASSERT_EQ(manager->getDocumentImpl(id, document), Result::Ok);
    const std::size_t reads = requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ);
    const std::size_t switches = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);

    document->restore();
    ASSERT_NE(document->getState() & Document::PendingFlag, 0);
    // The retry's end takes its mark off again.
    ASSERT_TRUE(eventually([&] { return (document->getState() & Document::PendingFlag) == 0; }));
    manager->stopThreads(DocumentManagerImpl::ThreadRole::Background);
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ) - reads, 1u);
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), switches);
    EXPECT_TRUE(allQueuedRows().empty());
    EXPECT_EQ(document->getState(), Document::StateDraft);
}

// The pump's side, for each row written ahead: a pass meeting the row
// before its hand-on passes over it; handed on, it is sent once; taken back,
// never; handed on while signed out (a log-out between the write and the
// hand-on), it waits for the next session's pass.
TEST_F(StoredAheadRowsTest, ARowWrittenAheadWaitsForItsHandOn)
{
    struct Kind
    {
        const char* name;
        StoredEvent (ProtoEventer::*store)(const Document::ID&);
        corequill::MessageType sent;
    };
    const Kind kinds[] = {
        {"state change", &ProtoEventer::storeDocumentEvent90, corequill::CQ_DOCUMENT_SWITCH_STATE},
        {"removal", &ProtoEventer::storeDocumentRemoved, corequill::CQ_DOCUMENT_DELETE},
        {"read", &ProtoEventer::storeDocumentEvent89, corequill::CQ_DOCUMENT_MARK_AS_READ},
    };
    enum class Then
    {
        HandedOn,
        TakenBack,
        HandedOnWhileSignedOut,
    };
    const std::pair<const char*, Then> paths[] = {
        {"handed on", Then::HandedOn},
        {"taken back", Then::TakenBack},
        {"handed on while signed out", Then::HandedOnWhileSignedOut}};
    for (const Kind& kind : kinds) {
        for (const auto& [pathName, then] : paths) {
            SCOPED_TRACE(std::string(kind.name) + ", " + pathName);
            const auto document = serverDocument();
            ASSERT_TRUE(document);
            const std::size_t before = requestsOf(kind.sent);
            const StoredEvent stored = (*pump().*kind.store)(document->getID());
            ASSERT_GT(stored.rowID, 0);

            ASSERT_TRUE(onePushPass());
            EXPECT_EQ(requestsOf(kind.sent), before);
            EXPECT_EQ(allQueuedRows().size(), 1u);

            // The change made, as the model makes it before the hand-on: a
            // send leaves its document waiting for the server.
            if (then != Then::TakenBack && kind.sent == corequill::CQ_DOCUMENT_SWITCH_STATE) {
                document->setState(document->getState() + Document::PendingFlag);
                ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
            }
            switch (then) {
            case Then::HandedOn:
                pump()->queueStoredEvent(stored);
                break;
            case Then::TakenBack:
                EXPECT_TRUE(pump()->takeBackStoredEvent(stored));
                break;
            case Then::HandedOnWhileSignedOut:
                pump()->close();
                pump()->queueStoredEvent(stored);
                pump()->open();
                pump()->pushAll();
                break;
            }
            ASSERT_TRUE(drain());
            ASSERT_TRUE(onePushPass());
            EXPECT_EQ(requestsOf(kind.sent) - before, then == Then::TakenBack ? 0u : 1u);
            EXPECT_TRUE(allQueuedRows().empty());
        }
    }
}

// A participant's removal whose row was written ahead of it while the
// process ended before the document was saved: at the next start the
// participant is still on the document here, and the row, pushed then, would
// take them off the server alone (its echo, this device's own event, is not
// applied here). The row is dropped unsent. A removal saved before the end
// goes out, and so does one the user followed with a new invitation of the
// same participant (on the document again here for that reason).
TEST_F(StoredAheadRowsTest, ARemovalTheProcessNeverSavedIsNotSentAtTheNextStart)
{
    struct Case
    {
        const char* name;
        bool saved;        // the removal reached the documents storage
        bool invitedAgain; // and the user invited the participant again
        bool sent;
    };
    const Case cases[] = {{"ended before the save", false, false, false},
                          {"ended after the save", true, false, true},
                          {"saved, then invited again", true, true, true}};
    const DocumentParticipant::ID signer = DocumentParticipant::ID::fromUser(SignerID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Document::ID id = document->getID();
        const auto participants = document->getParticipantManagerImpl();
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_USER_DELETE);
        if (c.invitedAgain) {
            // Both rows stay queued: the removal's push fails, and the
            // invitation waits behind it.
            ProtocolPeer::Response failed;
            failed.set_message_type(corequill::CQ_DOCUMENT_USER_DELETE);
            failed.set_error_code(500);
            peer().queue(corequill::CQ_DOCUMENT_USER_DELETE, ProtocolPeer::Action::send(failed));
            ASSERT_EQ(participants->deleteParticipant(signer), Result::Ok);
            DocumentParticipant again;
            again.id = signer;
            again.role = DocumentParticipant::RoleSigner;
            ASSERT_EQ(participants->inviteParticipant(again), Result::Ok);
            ASSERT_TRUE(drain());
        } else {
            const StoredEvent stored =
                pump()->storeParticipantEvent(EventKind::ParticipantRemoved, id, signer);
            ASSERT_GT(stored.rowID, 0);
            if (c.saved) {
                ASSERT_EQ(participants->removeParticipant(signer), Result::Ok);
                ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
            }
        }
        const std::size_t sentBefore = requestsOf(corequill::CQ_DOCUMENT_USER_DELETE) - before;

        ASSERT_TRUE(startAgain());

        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_DELETE) - before - sentBefore, c.sent ? 1u : 0u);
        std::shared_ptr<DocumentImpl> here;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, here), Result::Ok);
        EXPECT_EQ(here->getParticipantManagerImpl()->indexOf(signer) >= 0, !c.saved || c.invitedAgain);
        EXPECT_TRUE(queuedRowsOf(id, EventKind::ParticipantRemoved).empty());
    }
}

// A field's removal whose row was written ahead of it while the process
// ended before the document was saved: at the next start the field is still
// on the document here, and the row, pushed then, would take it off the
// server alone (its echo, this device's own event, is not applied here). The
// row is dropped unsent. A removal saved before the end goes out, and so does
// one the user undid (the field on the document again for that reason, its
// placement queued behind the removal).
TEST_F(StoredAheadRowsTest, AFieldRemovalTheProcessNeverSavedIsNotSentAtTheNextStart)
{
    enum class Then
    {
        Ended,
        Saved,
        SavedThenUndone,
    };
    const std::pair<const char*, Then> cases[] = {{"ended before the save", Then::Ended},
                                                  {"ended after the save", Then::Saved},
                                                  {"saved, then undone", Then::SavedThenUndone}};
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Document::ID id = document->getID();
        const auto store = document->getContentImpl()->getAnnotationStoreImpl();
        const Object::ID field = fieldsOf(document).front()->getID();
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_FIELD_DELETE);
        if (then == Then::SavedThenUndone) {
            // Both rows stay queued: the removal's push fails, and the
            // placement waits behind it.
            ProtocolPeer::Response failed;
            failed.set_message_type(corequill::CQ_DOCUMENT_FIELD_DELETE);
            failed.set_error_code(500);
            peer().queue(corequill::CQ_DOCUMENT_FIELD_DELETE, ProtocolPeer::Action::send(failed));
            ASSERT_EQ(store->deleteAnnotation(field), Result::Ok);
            ASSERT_TRUE(drain());
            ASSERT_EQ(store->undo(), Result::Ok);
            ASSERT_TRUE(drain());
        } else {
            const StoredEvent stored = pump()->storeAnnotationEvent(EventKind::FieldRemoved, id, field);
            ASSERT_GT(stored.rowID, 0);
            if (then == Then::Saved) {
                ASSERT_EQ(store->removeAnnotation(field), Result::Ok);
                ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
            }
        }
        const std::size_t sentBefore = requestsOf(corequill::CQ_DOCUMENT_FIELD_DELETE) - before;

        ASSERT_TRUE(startAgain());

        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_DELETE) - before - sentBefore,
                  then == Then::Ended ? 0u : 1u);
        std::shared_ptr<DocumentImpl> here;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, here), Result::Ok);
        std::shared_ptr<AnnotationImpl> kept;
        EXPECT_EQ(here->getContentImpl()->getAnnotationStoreImpl()->getAnnotation(field, kept) == Result::Ok,
                  then != Then::Saved);
        EXPECT_TRUE(queuedRowsOf(id, EventKind::FieldRemoved).empty());
    }
}

// The signed-in user's read of another user's document, its row written
// ahead of the raised status while the process ended before the document was
// saved: at the next start the user is still unread on the document here,
// and the row, pushed then, would tell the server and the other participants
// of a read this device never made (and its echo, this device's own event,
// is not applied here). The row is dropped unsent. A read saved before the
// end goes out.
TEST_F(StoredAheadRowsTest, AReadTheProcessNeverSavedIsNotSentAtTheNextStart)
{
    struct Case
    {
        const char* name;
        bool saved; // the raised status reached the documents storage
    };
    const Case cases[] = {{"ended before the save", false}, {"ended after the save", true}};
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(UserID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Document::ID id = document->getID();
        const auto participants = document->getParticipantManagerImpl();
        // Another user's document, the signed-in user its unread signer.
        DocumentParticipant author;
        author.id = DocumentParticipant::ID::fromUser(SignerID + 1);
        author.role = DocumentParticipant::RoleAuthor;
        author.status = DocumentParticipant::StatusUnread;
        ASSERT_EQ(participants->setAuthor(author), Result::Ok);
        DocumentParticipant signer;
        signer.id = me;
        signer.role = DocumentParticipant::RoleSigner;
        signer.status = DocumentParticipant::StatusUnread;
        ASSERT_EQ(participants->addParticipant(signer), Result::Ok);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        ASSERT_TRUE(drain());
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ);

        const StoredEvent stored = pump()->storeDocumentEvent89(id);
        ASSERT_GT(stored.rowID, 0);
        if (c.saved) {
            ASSERT_EQ(participants->raiseParticipantCounter(me, DocumentParticipant::StatusWaiting),
                      Result::Ok);
            ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        }

        ASSERT_TRUE(startAgain());

        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ) - before, c.saved ? 1u : 0u);
        std::shared_ptr<DocumentImpl> here;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, here), Result::Ok);
        DocumentParticipant entry;
        ASSERT_EQ(here->getParticipantManagerImpl()->getParticipant(me, entry), Result::Ok);
        EXPECT_EQ(entry.status,
                  c.saved ? DocumentParticipant::StatusWaiting : DocumentParticipant::StatusUnread);
        EXPECT_TRUE(allQueuedRows().empty());
    }
}

} // namespace CQ::Test
