// A request to move a document on that the server refuses because it moved the
// document on already: an earlier try reached it, but its answer never came
// back (a cut connection, or this process ended before reading it).
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/ModelServerFixture.h"
#include "sync/ProtoEventer.h"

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

} // namespace CQ::Test
