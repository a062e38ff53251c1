// A request to move a document on that the server refuses because it moved the
// document on already: an earlier try reached it, but its answer never came
// back (a cut connection, or this process ended before reading it).
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/EventKind.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/ModelServerFixture.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

ProtocolPeer::Response switchRefused(int code)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(corequill::CQ_DOCUMENT_SWITCH_STATE);
    reply.set_error_code(code);
    return reply;
}

std::int32_t statusOf(DocumentImpl& document, const DocumentParticipant::ID& who)
{
    DocumentParticipant record;
    if (document.getParticipantManagerImpl()->getParticipant(who, record) != Result::Ok)
        return -1;
    return record.status;
}

struct Retried
{
    const char* name;
    // The state word here while the request waits for the server.
    Document::State local;
    // Where the server's own copy stands, and the signer's status there.
    Document::State server;
    std::int32_t serverSignerStatus;
    // The refusal the repeated request gets.
    int refusal;
    Document::State expected;
    std::int32_t expectedSignerStatus;
};

} // namespace

using StateSwitchRefusedTest = ModelServerFixture;

// The refusal is delivered, and the document takes the state and statuses of
// the server's copy instead of going back to where it was before the request
// (before, a send whose answer was lost left the document a draft here while
// it was out for signing everywhere else, and a signer's finished turn was
// undone). A real refusal, with the server where the document was, leaves it
// there.
TEST_F(StateSwitchRefusedTest, TheDocumentTakesTheServersStateAfterARefusal)
{
    const auto signing = Document::StateSigning;
    const Retried cases[] = {
        {"sent already", Document::PendingFlag | Document::StateDraft, signing,
         DocumentParticipant::StatusUnread, 403, signing, DocumentParticipant::StatusUnread},
        {"signed off already", Document::PendingFlag | signing, Document::StateCompleted,
         DocumentParticipant::StatusSent, 403, Document::StateCompleted, DocumentParticipant::StatusSent},
        {"refused where it stands", Document::PendingFlag | Document::StateDraft, Document::StateDraft,
         DocumentParticipant::StatusUnread, 403, Document::StateDraft, DocumentParticipant::StatusUnread},
        {"not found, where it stands", Document::PendingFlag | Document::StateDraft, Document::StateDraft,
         DocumentParticipant::StatusUnread, 404, Document::StateDraft, DocumentParticipant::StatusUnread},
    };
    const DocumentParticipant::ID signer = DocumentParticipant::ID::fromUser(SignerID);
    for (const Retried& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const auto participants = document->getParticipantManagerImpl();
        // The server's copy, then this device's state.
        document->setState(c.server);
        ASSERT_NE(participants->raiseParticipantCounter(signer, c.serverSignerStatus), Result::Failed);
        serveDocumentByID(document);
        DocumentParticipant record;
        ASSERT_EQ(participants->getParticipant(signer, record), Result::Ok);
        record.status = DocumentParticipant::StatusUnread;
        ASSERT_EQ(participants->updateParticipant(record), Result::Ok);
        document->setState(c.local);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        peer().queue(corequill::CQ_DOCUMENT_SWITCH_STATE,
                     ProtocolPeer::Action::send(switchRefused(c.refusal)));

        pump()->queueDocumentEvent90(document->getID());
        ASSERT_TRUE(drain());
        EXPECT_EQ(document->getState(), c.expected);
        EXPECT_EQ(statusOf(*document, signer), c.expectedSignerStatus);
        EXPECT_TRUE(Storage::getInstance()
                        ->eventsStorage()
                        ->getEventRows(EventsStorage::Request::allEvents())
                        .empty());

        // What was written, not only what the cache holds.
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(document->getID(), stored), Result::Ok);
        EXPECT_EQ(stored->getState(), c.expected);
        EXPECT_EQ(statusOf(*stored, signer), c.expectedSignerStatus);
    }
}

// The signed-in user signed off a document whose author had taken them off it
// meanwhile: the server no longer shows it to them, so the request and the
// read of the server's copy both find nothing. The sign-off does not stand
// here either: the document is back where the user stands on it, to sign, and
// the user's list hears of it; the server's removal follows with the next
// pull.
TEST_F(StateSwitchRefusedTest, ASignOffAfterTheSignerWasTakenOffDoesNotStand)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipant author;
    author.id = DocumentParticipant::ID::fromUser(SignerID);
    author.role = DocumentParticipant::RoleAuthor;
    author.status = DocumentParticipant::StatusSigning;
    document->setAuthor(author);
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(42);
    DocumentParticipant signer;
    signer.id = me;
    signer.role = DocumentParticipant::RoleSigner;
    signer.status = DocumentParticipant::StatusUnread;
    ASSERT_EQ(participants->addParticipant(signer), Result::Ok);
    document->setState(Document::PendingFlag | Document::StateSigning);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    peer().queue(corequill::CQ_DOCUMENT_SWITCH_STATE, ProtocolPeer::Action::send(switchRefused(404)));
    modelEvents().clear();

    pump()->queueDocumentEvent90(document->getID());
    ASSERT_TRUE(drain());
    EXPECT_EQ(document->getState(), Document::StateSigning);
    EXPECT_EQ(statusOf(*document, me), DocumentParticipant::StatusUnread);
    EXPECT_TRUE(
        Storage::getInstance()->eventsStorage()->getEventRows(EventsStorage::Request::allEvents()).empty());
    const auto heard = modelEvents().received();
    EXPECT_NE(std::find(heard.begin(), heard.end(), EventKind::DocumentStateChanged), heard.end());

    DocumentManagerImpl::getInstance()->reset();
    std::shared_ptr<DocumentImpl> stored;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(document->getID(), stored), Result::Ok);
    EXPECT_EQ(stored->getState(), Document::StateSigning);
    EXPECT_EQ(statusOf(*stored, me), DocumentParticipant::StatusUnread);
}

} // namespace CQ::Test
