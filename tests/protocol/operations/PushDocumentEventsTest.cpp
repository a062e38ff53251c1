#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "protocol/operations/ProtoKernel.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/RecordingListener.h"
#include "support/ServerDocumentFixture.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using namespace std::chrono_literals;
using CQ::Test::eventually;
using CQ::Test::ProtocolPeer;
using CQ::Test::RecordingListener;
using CQ::Test::reply;
using ID = Object::ID;
using Types = std::vector<int>;

constexpr int kFailed = EventsStorage::FailedMark;

std::shared_ptr<ProtoEventer> pump()
{
    return ProtoEventer::getInstance();
}

// Events are recorded with the pump itself, which starts fresh in every
// test; the server answers every document request with 200.
class PushDocumentEventsTest : public CQ::Test::ServerDocumentFixture
{
protected:
    void SetUp() override
    {
        ServerDocumentFixture::SetUp();
        pump()->reset();
        CQ::Test::answerOk(peer(), {corequill::CQ_DOCUMENT_CREATE, corequill::CQ_DOCUMENT_CHANGE_PARENT,
                                    corequill::CQ_DOCUMENT_FIELD_UPDATE, corequill::CQ_DOCUMENT_USER_UPDATE,
                                    corequill::CQ_DOCUMENT_SWITCH_STATE, corequill::CQ_DOCUMENT_MARK_AS_READ,
                                    corequill::CQ_DOCUMENT_SIGN_ORDER});
        // A deletion is delivered only with its entry.
        peer().setHandler(corequill::CQ_DOCUMENT_DELETE, [](const ProtocolPeer::Request& request) {
            ProtocolPeer::Response response = ProtocolPeer::replyTo(request);
            response.mutable_document_delete()->add_documents()->set_error_code(200);
            return ProtocolPeer::Action::send(response);
        });
    }

    void TearDown() override
    {
        pump()->reset();
        ServerDocumentFixture::TearDown();
    }

    // Waits until every recorded event has been stored and pushed; polled,
    // as the pump signals nothing a test can wait on.
    static bool drained()
    {
        return eventually([] { return pump()->outgoingTaskCount() == 0; }, 30s);
    }

    // The rows of `kind` whose push failed.
    static std::size_t failedRows(int kind)
    {
        const auto events = Storage::getInstance()->eventsStorage();
        return events ? events->getEventRows(EventsStorage::Request::byEventType(kind + kFailed)).size() : 0;
    }
};

} // namespace

// Removing a folder with two sub-folders moves both to the root (no parent
// sent), then deletes the folder and drops the row. When the server refuses
// the first move, the folder is not deleted and the row stays for later.
TEST_F(PushDocumentEventsTest, FolderRemovalMovesTheChildrenFirst)
{
    struct Case
    {
        const char* scenario;
        int firstMove;
        Types sent;
        std::size_t failedRemovals;
    };
    const Case cases[] = {
        {"moves answered",
         200,
         {corequill::CQ_DOCUMENT_CHANGE_PARENT, corequill::CQ_DOCUMENT_CHANGE_PARENT,
          corequill::CQ_DOCUMENT_DELETE},
         0},
        {"first move refused", 500, {corequill::CQ_DOCUMENT_CHANGE_PARENT}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        clearEvents();
        const auto folder = serverFolder();
        ASSERT_TRUE(folder);
        ASSERT_TRUE(serverFolder(folder->getID()));
        ASSERT_TRUE(serverFolder(folder->getID()));
        peer().queue(corequill::CQ_DOCUMENT_CHANGE_PARENT,
                     reply(corequill::CQ_DOCUMENT_CHANGE_PARENT, c.firstMove));

        pump()->queueDocumentRemoved(folder->getID());
        ASSERT_TRUE(drained());
        const auto requests = requestsSince();
        Types sent;
        for (const auto& request : requests) {
            sent.push_back(request.message_type());
            if (request.message_type() == corequill::CQ_DOCUMENT_CHANGE_PARENT) {
                EXPECT_FALSE(request.document_change_parent().has_parent_id());
            }
        }
        EXPECT_EQ(sent, c.sent);
        if (sent.size() == 3) {
            EXPECT_EQ(idFromProto(requests[2].document_delete().document_id(0)), folder->getID());
        }
        EXPECT_EQ(eventKinds(), c.failedRemovals == 0 ? Types{} : Types{EventKind::DocumentRemoved});
        EXPECT_EQ(failedRows(EventKind::DocumentRemoved), c.failedRemovals);
    }
}

// A creation row whose push failed (the document announced as failing, DocumentUploadFailed)
// is pushed again by pushBy: answered 200 the row goes and the document
// manager announces the document as delivered (DocumentUploaded).
TEST_F(PushDocumentEventsTest, FailedCreationPushedAgain)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto listener = std::make_shared<RecordingListener>(
        std::vector<int>{EventKind::DocumentUploaded, EventKind::DocumentUploadFailed});
    ASSERT_EQ(DocumentManagerImpl::getInstance()->addListener(listener), Result::Ok);
    peer().queue(corequill::CQ_DOCUMENT_CREATE, reply(corequill::CQ_DOCUMENT_CREATE, 500));

    pump()->queueDocumentCreated(document->getID());
    ASSERT_TRUE(drained());
    EXPECT_EQ(eventKinds(), Types{EventKind::DocumentAdded});
    EXPECT_EQ(failedRows(EventKind::DocumentAdded), 1u);
    EXPECT_EQ(listener->received(), Types{EventKind::DocumentUploadFailed});
    listener->clear();

    std::promise<bool> done;
    pump()->pushBy(ProtoEventer::Request::byDocumentID(document->getID()), 1,
                   [&done](bool ok) { done.set_value(ok); });
    auto finished = done.get_future();
    ASSERT_EQ(finished.wait_for(CQ::Test::scaled(30s)), std::future_status::ready);
    EXPECT_TRUE(finished.get());
    ASSERT_TRUE(drained());
    const Types left = eventKinds();
    EXPECT_EQ(std::count(left.begin(), left.end(), EventKind::DocumentAdded), 0);
    const Types heard = listener->received();
    EXPECT_NE(std::find(heard.begin(), heard.end(), EventKind::DocumentUploaded), heard.end());
    const Types sent = typesSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), corequill::CQ_DOCUMENT_CREATE), 2);
    (void)DocumentManagerImpl::getInstance()->removeListener(listener);
}

// The requests that follow a document's creation (its own fields, its field
// map, its participants, the sign order, the read mark) are not lost when one
// gets no usable answer: the creation row goes (the server holds the
// document), and what failed becomes rows of its own, sent again or still
// waiting in the queue (behind the content upload, which this peer does not
// answer). A refusal is logged and not sent again.
TEST_F(PushDocumentEventsTest, CreationFollowUpsSurviveAFailedAnswer)
{
    struct Case
    {
        const char* scenario;
        corequill::MessageType failing;
        int answersBefore; // Ok answers of that type before the failing one
        int code;
        int rowKind;
        int rows; // rows of rowKind made, sent or waiting
        bool refusalLogged;
    };
    const Case cases[] = {
        {"document fields 500", corequill::CQ_DOCUMENT_FIELD_UPDATE, 0, 500,
         EventKind::DocumentPropertiesChanged, 3, false}, // the name, the note, the rest
        {"field map 500", corequill::CQ_DOCUMENT_FIELD_UPDATE, 1, 500, EventKind::FieldChanged, 2, false},
        {"participants 503", corequill::CQ_DOCUMENT_USER_UPDATE, 0, 503, EventKind::ParticipantChanged, 2,
         false}, // the author and the signer
        {"sign order 500", corequill::CQ_DOCUMENT_SIGN_ORDER, 0, 500, EventKind::SignOrderChanged, 1, false},
        {"read mark 500", corequill::CQ_DOCUMENT_MARK_AS_READ, 0, 500, EventKind::DocumentRead, 1, false},
        {"participants refused", corequill::CQ_DOCUMENT_USER_UPDATE, 0, 403, EventKind::ParticipantChanged, 0,
         true},
    };
    const auto countOf = [](const Types& list, int value) {
        return static_cast<int>(std::count(list.begin(), list.end(), value));
    };
    const auto plainKinds = [this] {
        Types kinds = eventKinds();
        for (int& kind : kinds)
            kind &= ~kFailed;
        return kinds;
    };
    const auto createAndSettle = [&](Types& sent) {
        const auto document = serverDocument();
        if (!document)
            return false;
        (void)typesSent();
        pump()->queueDocumentCreated(document->getID());
        const auto gather = [&] {
            const Types more = typesSent();
            sent.insert(sent.end(), more.begin(), more.end());
        };
        const bool settled = eventually(
            [&] {
                gather();
                return pump()->outgoingTaskCount() == 0 &&
                       countOf(plainKinds(), EventKind::DocumentAdded) == 0;
            },
            30s);
        gather();
        return settled;
    };

    clearEvents();
    Types baseline;
    ASSERT_TRUE(createAndSettle(baseline)) << ::testing::PrintToString(eventKinds());
    const Types baselineRows = plainKinds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        clearEvents();
        CQ::Test::LogCapture capture;
        for (int i = 0; i < c.answersBefore; ++i)
            peer().queue(c.failing, reply(c.failing, 200));
        peer().queue(c.failing, reply(c.failing, c.code));

        Types sent;
        EXPECT_TRUE(createAndSettle(sent)) << ::testing::PrintToString(eventKinds());
        EXPECT_EQ(countOf(sent, corequill::CQ_DOCUMENT_CREATE), 1);
        const Types rows = plainKinds();
        const int sentAgain = countOf(sent, c.failing) - countOf(baseline, c.failing);
        const int waiting = countOf(rows, c.rowKind) - countOf(baselineRows, c.rowKind);
        EXPECT_EQ(sentAgain + waiting, c.rows) << "sent again " << sentAgain << ", waiting " << waiting;
        EXPECT_EQ(capture.contains("refused"), c.refusalLogged) << capture.text();
    }
}

// The share identifier a creation's answer gives is kept under the
// document's write lock: a save that copied the document before the answer
// and commits after it cannot write the old identifier back, which made the
// next sign-in take the document for one that never reached the server and
// create it again.
TEST_F(PushDocumentEventsTest, TheAnsweredShareIdentifierOutlastsASaveUnderWay)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    peer().queue(corequill::CQ_DOCUMENT_CREATE,
                 reply(corequill::CQ_DOCUMENT_CREATE, 200, [](ProtocolPeer::Response& response) {
                     response.mutable_document_create()->set_share_id("S-answered");
                 }));
    const auto storage = Storage::getInstance()->documentsStorage();
    ASSERT_TRUE(storage);
    std::optional<std::unique_lock<std::mutex>> saving(document->lockForWrite());
    const DocumentsStorage::Records copied = document->records();

    std::thread creation(
        [&] { (void)ProtoKernel::getInstance()->createDocumentOnServer(document->getID()); });
    // The follow-ups go once the identifier is kept; kept under the write
    // lock, it waits for the save, and so do they.
    (void)eventually(
        [this] {
            const auto received = peer().received();
            return std::any_of(received.begin(), received.end(), [](const auto& request) {
                return request.parsed &&
                       request.request.message_type() == corequill::CQ_DOCUMENT_FIELD_UPDATE;
            });
        },
        2s);
    const Result saved = storage->saveDocument(copied);
    saving.reset();
    creation.join();
    ASSERT_EQ(saved, Result::Ok);

    std::string stored;
    ASSERT_EQ(storage->getShareID(document->getID(), stored), Result::Ok);
    EXPECT_EQ(stored, "S-answered");
    EXPECT_EQ(document->getShareID(), "S-answered");
}

// A state change answered 200 for a document whose state waits for the
// server (129): the document is left signing (1) and saved, and the event is
// announced on the pump's broadcaster and by the document manager.
TEST_F(PushDocumentEventsTest, StateChangeDeliveredClearsThePendingBit)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    document->setState(Document::PendingFlag | Document::StateSigning);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    peer().setHandler(corequill::CQ_DOCUMENT_SWITCH_STATE, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response response = ProtocolPeer::replyTo(request);
        response.mutable_document_switch_state()->set_doc_state(Document::StateSigning);
        return ProtocolPeer::Action::send(response);
    });
    const auto onPump =
        std::make_shared<RecordingListener>(std::vector<int>{EventKind::DocumentStateChanged});
    const auto onManager =
        std::make_shared<RecordingListener>(std::vector<int>{EventKind::DocumentStateChanged});
    ASSERT_EQ(pump()->addListener(onPump), Result::Ok);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->addListener(onManager), Result::Ok);

    pump()->queueDocumentEvent90(document->getID());
    ASSERT_TRUE(drained());
    EXPECT_EQ(typesSent(), Types{corequill::CQ_DOCUMENT_SWITCH_STATE});
    EXPECT_EQ(document->getState(), Document::StateSigning);
    EXPECT_EQ(onPump->received(), Types{EventKind::DocumentStateChanged});
    EXPECT_EQ(onManager->received(), Types{EventKind::DocumentStateChanged});
    EXPECT_TRUE(eventKinds().empty());

    DocumentManagerImpl::getInstance()->reset();
    std::shared_ptr<DocumentImpl> stored;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(document->getID(), stored), Result::Ok);
    EXPECT_EQ(stored->getState(), Document::StateSigning);
    (void)pump()->removeListener(onPump);
    (void)DocumentManagerImpl::getInstance()->removeListener(onManager);
}
