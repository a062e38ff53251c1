#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/AuthorStateCase.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/ManagerInstances.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "session/Session.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/ModelServerFixture.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::Document;
using CQ::DocumentContentImpl;
using CQ::DocumentImpl;
using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::PDF;
using CQ::Rect;
using CQ::Result;
using CQ::Test::eventually;
using CQ::Test::facade;
using CQ::Test::manager;
using ID = CQ::Object::ID;
using Participant = DocumentParticipant::ID;
using Requests = CQ::EventsStorage::Request;

const Participant kMe = Participant::fromUser(42);
const Participant kSigner = Participant::fromUser(43);
// Light blue: red 0, green 197, blue 254.
const CQ::Color kAuthorColour{0, 197, 254, 255};

// Document events with what the kind counts alone do not show: the flag and
// the acting participant.
class DocumentEventLog : public CQ::Listener
{
public:
    struct Entry
    {
        int kind = 0;
        ID documentID;
        Participant participant;
        bool flag = false;
    };

    std::vector<int> kinds() const override
    {
        return {CQ::EventKind::DocumentAdded, CQ::EventKind::DocumentUploaded,
                CQ::EventKind::DocumentStateChanged};
    }
    void onEvent(const CQ::Event& event) override
    {
        const auto* document = dynamic_cast<const CQ::DocumentEvent*>(&event);
        if (!document)
            return;
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(
            {event.info().eventType, document->documentID(), document->participant(), event.flag()});
    }

    // The entries of `kind` about `documentID`.
    std::vector<Entry> of(int kind, const ID& documentID) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Entry> found;
        for (const Entry& entry : m_entries) {
            if (entry.kind == kind && entry.documentID == documentID)
                found.push_back(entry);
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

class ManagerOperationsTest : public CQ::Test::ModelServerFixture
{
protected:
    void SetUp() override
    {
        ModelServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The cases count what was sent: each push is one they ask for.
        pump()->setSubscriptionTimings(CQ::Test::KernelSessionFixture::passesOnly());
        ASSERT_EQ(manager()->addListener(m_log), Result::Ok);
    }

    void TearDown() override
    {
        (void)manager()->removeListener(m_log);
        ModelServerFixture::TearDown();
    }

    static PDF plainPdf() { return PDF{dataPath("three-pages.pdf"), {}}; }

    static std::shared_ptr<DocumentImpl> cached(const ID& id)
    {
        std::shared_ptr<DocumentImpl> document;
        EXPECT_EQ(manager()->getDocumentImpl(id, document), Result::Ok);
        return document;
    }

    static std::size_t documentCount()
    {
        std::vector<ID> ids;
        EXPECT_EQ(manager()->getDocumentIDs(ids), Result::Ok);
        return ids.size();
    }

    static void addSigner(const std::shared_ptr<DocumentImpl>& document, const Participant& signer)
    {
        DocumentParticipant record;
        record.id = signer;
        record.role = DocumentParticipant::RoleSigner;
        record.status = DocumentParticipant::StatusUnread;
        EXPECT_EQ(document->getParticipantManagerImpl()->addParticipant(record), Result::Ok);
    }

    static void expectMineWithColour(const DocumentImpl& document, std::int32_t status)
    {
        const DocumentParticipant author = document.getAuthor();
        EXPECT_EQ(author.id, kMe);
        EXPECT_EQ(author.role, DocumentParticipant::RoleAuthor);
        EXPECT_EQ(author.status, status);
        EXPECT_EQ(author.color, kAuthorColour);
    }

    // The parent folder a creation request of the peer named, by document.
    std::vector<std::pair<ID, ID>> createdWithParent()
    {
        std::vector<std::pair<ID, ID>> pairs;
        for (const auto& received : peer().received()) {
            if (received.request.message_type() != corequill::CQ_DOCUMENT_CREATE)
                continue;
            const auto& asked = received.request.document_create();
            pairs.emplace_back(CQ::idFromProto(asked.document_id()),
                               asked.has_parent_id() ? CQ::idFromProto(asked.parent_id()) : ID());
        }
        return pairs;
    }

    DocumentEventLog& log() { return *m_log; }

private:
    std::shared_ptr<DocumentEventLog> m_log = std::make_shared<DocumentEventLog>();
};

// A draft or template made from each fixture PDF: the user is its author
// with the author's colour, the PDF is local with its password, DocumentAdded is
// broadcast for the caller and the server receives one creation.
TEST_F(ManagerOperationsTest, CreationsFromPdfAreAuthoredAnnouncedAndSentOnce)
{
    const auto folder = serverFolder();
    ASSERT_TRUE(folder);
    struct Case
    {
        const char* name;
        PDF pdf;
        bool asTemplate;
        ID parent;
        Document::State state;
    };
    const Case cases[] = {
        {"draft in a folder", plainPdf(), false, folder->getID(), Document::StateDraft},
        {"locked draft", PDF{dataPath("three-pages-locked.pdf"), LockedPassword}, false, ID(),
         Document::StateDraft},
        {"template", plainPdf(), true, ID(), Document::StateTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t creationsBefore = requestsOf(corequill::CQ_DOCUMENT_CREATE);
        ID id;
        const Result result = c.asTemplate ? facade()->createTemplateFromPDF(c.pdf, 3, id)
                                           : facade()->createDocument(c.pdf, 3, c.parent, id);
        ASSERT_EQ(result, Result::Ok);
        ASSERT_FALSE(id.isZero());

        const auto announced = log().of(CQ::EventKind::DocumentAdded, id);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].participant, kMe);
        EXPECT_FALSE(announced[0].flag);

        const auto document = cached(id);
        ASSERT_TRUE(document);
        expectMineWithColour(*document, DocumentParticipant::StatusUnread);
        EXPECT_EQ(document->getState(), c.state);
        EXPECT_EQ(document->getParentID(), c.parent);
        const auto content = document->getContentImpl();
        EXPECT_EQ(content->getPageCount(), 3);
        EXPECT_EQ(content->getAnnotationStoreImpl()->getPageCount(), 3u);
        EXPECT_TRUE(content->isPdfLocal());
        EXPECT_EQ(content->data().password, c.pdf.password);

        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), creationsBefore + 1);
    }
}

// A PDF that cannot be read gives the attach code, and a signed-out user 5;
// neither leaves a document, a broadcast or a request behind.
TEST_F(ManagerOperationsTest, CreationsThatFailLeaveNothing)
{
    const std::size_t before = documentCount();
    ID id;
    EXPECT_EQ(facade()->createDocument(PDF{kernel().folder().path() + "/missing.pdf", {}}, 3, ID(), id),
              Result::Unavailable);
    EXPECT_EQ(facade()->createTemplateFromPDF(PDF{kernel().folder().path() + "/missing.pdf", {}}, 3, id),
              Result::Unavailable);
    EXPECT_TRUE(id.isZero());
    EXPECT_EQ(documentCount(), before);

    kernel().signOut();
    EXPECT_EQ(facade()->createDocument(plainPdf(), 3, ID(), id), Result::NotReady);
    EXPECT_EQ(facade()->createFolder(ID(), id, 0), Result::NotReady);
    EXPECT_TRUE(id.isZero());

    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 0u);
    EXPECT_EQ(requestsOf(corequill::CQ_FOLDER_CREATE), 0u);
    const std::vector<int> heard = modelEvents().received();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), CQ::EventKind::DocumentAdded), 0);
}

// Two folders made in one place are two entries, both "Untitled folder",
// each sent with its own folder creation; the state passed is added to 64.
TEST_F(ManagerOperationsTest, FoldersMadeTwiceAreTwoEntries)
{
    const auto parent = serverFolder();
    ASSERT_TRUE(parent);
    const struct
    {
        Document::State state;
        Document::State word;
    } cases[] = {{0, 64}, {5, 69}};
    for (const auto& [state, word] : cases) {
        SCOPED_TRACE(state);
        const std::size_t sentBefore = requestsOf(corequill::CQ_FOLDER_CREATE);
        ID first;
        ID second;
        ASSERT_EQ(facade()->createFolder(parent->getID(), first, state), Result::Ok);
        ASSERT_EQ(facade()->createFolder(parent->getID(), second, state), Result::Ok);
        EXPECT_NE(first, second);
        for (const ID& id : {first, second}) {
            const auto folder = cached(id);
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->getName(), "Untitled folder");
            EXPECT_EQ(folder->getState(), word);
            EXPECT_EQ(folder->getParentID(), parent->getID());
            expectMineWithColour(*folder, DocumentParticipant::StatusNone);
            EXPECT_EQ(log().of(CQ::EventKind::DocumentAdded, id).size(), 1u);
        }
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_FOLDER_CREATE), sentBefore + 2);
    }
}

// A clone of a document with fields on two pages stays in its folder with
// its name and PDF; every field is copied under a new identifier, empty and
// unowned; the note, the other participants and the history stay behind.
// The copy is stored with its fields: a reload finds them.
TEST_F(ManagerOperationsTest, CloneCopiesFieldsEmptyAndUnowned)
{
    const auto folder = serverFolder();
    ASSERT_TRUE(folder);
    ID sourceID;
    ASSERT_EQ(facade()->createDocument(plainPdf(), 3, folder->getID(), sourceID), Result::Ok);
    const auto source = cached(sourceID);
    ASSERT_TRUE(source);
    source->setName("Lease");
    source->setNote("Not copied");
    addSigner(source, kSigner);
    placeField(source, 0, AnnotationData::TypeText, kMe, "filled", Rect{0.1, 0.1, 0.2, 0.05});
    placeField(source, 0, AnnotationData::TypeDate, kSigner, "", Rect{0.1, 0.3, 0.2, 0.05});
    placeField(source, 2, AnnotationData::TypeCheckbox, kSigner, "", Rect{0.5, 0.5, 0.05, 0.05});
    const auto sourceStore = source->getContentImpl()->getAnnotationStoreImpl();
    ID stepField;
    ASSERT_EQ(sourceStore->createAnnotation(AnnotationData::TypeText, 2, stepField), Result::Ok);
    ASSERT_TRUE(sourceStore->canUndo());
    ASSERT_EQ(manager()->markDirty(source), Result::Ok);

    ID copyID;
    ASSERT_EQ(facade()->cloneDocument(sourceID, copyID), Result::Ok);
    EXPECT_EQ(log().of(CQ::EventKind::DocumentAdded, copyID).size(), 1u);

    // (page, type, rect) of every field, and the identifiers, of a store.
    using Shape = std::tuple<std::uint32_t, std::int32_t, double, double>;
    const auto shapes = [](const std::shared_ptr<DocumentImpl>& document, std::vector<ID>& ids) {
        std::vector<Shape> found;
        const auto store = document->getContentImpl()->getAnnotationStoreImpl();
        for (std::uint32_t page = 0; page < 3; ++page) {
            std::vector<ID> onPage;
            if (store->getAnnotationIDsOnPage(page, onPage) != Result::Ok)
                continue;
            for (const ID& id : onPage) {
                std::shared_ptr<AnnotationImpl> field;
                EXPECT_EQ(store->getAnnotation(id, field), Result::Ok);
                if (!field)
                    continue;
                ids.push_back(id);
                found.emplace_back(page, field->getType(), field->getRect().x, field->getRect().y);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };

    const auto checkCopy = [&](const std::shared_ptr<DocumentImpl>& copy, bool pdfHere) {
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getParentID(), folder->getID());
        EXPECT_EQ(copy->getName(), "Lease");
        EXPECT_EQ(copy->getNote(), "");
        EXPECT_EQ(copy->getState(), Document::StateDraft);
        expectMineWithColour(*copy, DocumentParticipant::StatusUnread);
        EXPECT_EQ(copy->getParticipantManagerImpl()->count(), 0);
        const auto content = copy->getContentImpl();
        EXPECT_EQ(content->getPageCount(), 3);
        EXPECT_EQ(content->isPdfLocal(), pdfHere);
        EXPECT_NE(content->getPdfFileID(), source->getContentImpl()->getPdfFileID());
        EXPECT_FALSE(content->getAnnotationStoreImpl()->canUndo());

        std::vector<ID> sourceIDs;
        std::vector<ID> copyIDs;
        EXPECT_EQ(shapes(copy, copyIDs), shapes(source, sourceIDs));
        EXPECT_EQ(copyIDs.size(), 4u);
        for (const ID& id : copyIDs) {
            EXPECT_TRUE(std::find(sourceIDs.begin(), sourceIDs.end(), id) == sourceIDs.end());
            std::shared_ptr<AnnotationImpl> field;
            ASSERT_EQ(content->getAnnotationStoreImpl()->getAnnotation(id, field), Result::Ok);
            EXPECT_TRUE(field->isEmpty());
            EXPECT_TRUE(field->getOwner().isNone());
        }
    };
    {
        SCOPED_TRACE("as made");
        checkCopy(cached(copyID), true);
    }
    ASSERT_TRUE(drain());
    facade()->clearCache();
    {
        // Emptying the cache also dropped the uploaded PDF here.
        SCOPED_TRACE("reloaded");
        checkCopy(cached(copyID), false);
    }
}

// Copies from and into templates go into the caller's folder; the folder
// travels in the creation request, and no separate move is pushed.
TEST_F(ManagerOperationsTest, CopiesIntoFoldersCarryTheFolderInTheirCreation)
{
    const auto folder = serverFolder();
    ASSERT_TRUE(folder);
    ID templateID;
    ASSERT_EQ(facade()->createTemplateFromPDF(plainPdf(), 3, templateID), Result::Ok);
    ID draftID;
    ASSERT_EQ(facade()->createDocument(plainPdf(), 3, ID(), draftID), Result::Ok);
    ASSERT_TRUE(drain());

    struct Case
    {
        const char* name;
        std::function<Result(ID&)> copy;
        Document::State state;
    };
    const ID folderID = folder->getID();
    const Case cases[] = {
        {"draft from template",
         [&](ID& id) { return facade()->createDocumentFromTemplate(templateID, folderID, id); },
         Document::StateDraft},
        {"template from draft",
         [&](ID& id) { return facade()->createTemplateFromDocument(draftID, id, folderID); },
         Document::StateTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID id;
        ASSERT_EQ(c.copy(id), Result::Ok);
        EXPECT_EQ(log().of(CQ::EventKind::DocumentAdded, id).size(), 1u);
        const auto copy = cached(id);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getParentID(), folderID);
        EXPECT_EQ(copy->getState(), c.state);
        ASSERT_TRUE(drain());
        const auto created = createdWithParent();
        EXPECT_EQ(std::count(created.begin(), created.end(), std::make_pair(id, folderID)), 1);
    }
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CHANGE_PARENT), 0u);
}

// Copies of an entry whose PDF is not on this device: the template and
// document copies refuse with 9, a clone fails at the PDF attach; none
// leaves a document or an announcement.
TEST_F(ManagerOperationsTest, CopiesNeedTheSourcePdfHere)
{
    ID sourceID;
    ASSERT_EQ(facade()->createTemplateFromPDF(plainPdf(), 3, sourceID), Result::Ok);
    ASSERT_TRUE(drain());
    const auto content = cached(sourceID)->getContentImpl();
    content->cleanFiles(DocumentContentImpl::CleanPdf | DocumentContentImpl::CleanDespiteErrors);
    ASSERT_FALSE(content->isPdfLocal());
    const std::size_t before = documentCount();

    struct Case
    {
        const char* name;
        std::function<Result(ID&)> copy;
        Result expected;
    };
    const Case cases[] = {
        {"draft from template",
         [&](ID& id) { return facade()->createDocumentFromTemplate(sourceID, ID(), id); }, Result::Rejected},
        {"template from document",
         [&](ID& id) { return facade()->createTemplateFromDocument(sourceID, id, ID()); }, Result::Rejected},
        {"clone", [&](ID& id) { return facade()->cloneDocument(sourceID, id); }, Result::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID id;
        EXPECT_EQ(c.copy(id), c.expected);
        EXPECT_TRUE(id.isZero());
        EXPECT_EQ(documentCount(), before);
    }
    const auto announced = modelEvents().received();
    EXPECT_EQ(std::count(announced.begin(), announced.end(), CQ::EventKind::DocumentAdded),
              1); // the template's own
}

// Archiving: the author's completed document becomes 3 at the root and the
// server gets the move, then the state switch; in state 130 or by another
// author nothing changes and nothing is sent.
TEST_F(ManagerOperationsTest, ArchiveMovesTheAuthorsCompletedDocumentToTheRoot)
{
    setSwitchState(Document::StateArchived);
    const auto folder = serverFolder();
    ASSERT_TRUE(folder);
    using Case = CQ::Test::AuthorStateCase;
    const Case cases[] = {
        {"completed, mine", 42, Document::StateCompleted, Result::Ok},
        {"completed, pending", 42, Document::StateCompleted + Document::PendingFlag, Result::Rejected},
        {"completed, another author's", 43, Document::StateCompleted, Result::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = CQ::Test::newDocumentBy(c.author, folder->getID());
        ASSERT_TRUE(document);
        ASSERT_TRUE(document->syncEncryptionKeys());
        document->setState(c.state);
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        (void)typesSent();

        EXPECT_EQ(facade()->archiveDocument(document->getID()), c.expected);
        ASSERT_TRUE(drain());
        if (c.expected == Result::Ok) {
            EXPECT_EQ(document->getState(), Document::StateArchived);
            EXPECT_TRUE(document->getParentID().isZero());
            EXPECT_EQ(typesSent(), (std::vector<int>{corequill::CQ_DOCUMENT_CHANGE_PARENT,
                                                     corequill::CQ_DOCUMENT_SWITCH_STATE}));
        } else {
            EXPECT_EQ(document->getState(), c.state);
            EXPECT_EQ(document->getParentID(), folder->getID());
            EXPECT_EQ(typesSent(), std::vector<int>{});
        }
    }
}

// A signer whose fields are filled finishes: the word gains the pending
// flag, DocumentStateChanged is broadcast with the flag set for the user, the server gets one
// state switch and its answer sets the word. An empty field of theirs
// refuses with 9 and changes nothing.
TEST_F(ManagerOperationsTest, SignerFinishesOnlyWithTheirFieldsFilled)
{
    struct Case
    {
        const char* name;
        bool tryOnly;
        std::string text;
        Result expected;
    };
    const Case cases[] = {
        {"finish, filled", false, "Alice", Result::Ok},
        {"try to finish, filled", true, "Alice", Result::Ok},
        {"finish, empty field", false, "", Result::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = CQ::Test::newDocumentBy(43);
        ASSERT_TRUE(document);
        ASSERT_TRUE(document->syncEncryptionKeys());
        document->getContentImpl()->setPageCount(1);
        addSigner(document, kMe);
        placeField(document, 0, AnnotationData::TypeText, kMe, c.text, Rect{0.1, 0.1, 0.2, 0.05});
        document->setState(Document::StateSigning);
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        const ID id = document->getID();
        const std::size_t switchesBefore = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);

        // Held answers keep the server's word away until the word here is
        // seen.
        peer().holdReplies();
        const Result result =
            c.tryOnly ? facade()->tryFinishSigningDocument(id) : facade()->finishSigningDocument(id);
        EXPECT_EQ(result, c.expected);
        if (c.expected != Result::Ok) {
            peer().releaseReplies();
            ASSERT_TRUE(drain());
            EXPECT_EQ(document->getState(), Document::StateSigning);
            EXPECT_TRUE(log().of(CQ::EventKind::DocumentStateChanged, id).empty());
            EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), switchesBefore);
            continue;
        }
        EXPECT_EQ(document->getState(), Document::StateSigning + Document::PendingFlag);
        const auto announced = log().of(CQ::EventKind::DocumentStateChanged, id);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_TRUE(announced[0].flag);
        EXPECT_EQ(announced[0].participant, kMe);
        EXPECT_TRUE(
            eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE) > switchesBefore; }));
        peer().releaseReplies();
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), switchesBefore + 1);
        EXPECT_EQ(document->getState(), Document::StateSigning);
    }
}

// The author sends a document whose creation the server failed. The call
// answers 0, the document shows as sent (pending) with its failure, and the
// send is kept in the queue behind the creation: while the server still
// fails the creation nothing is switched, also across a restart (the
// kernel's memory gone, the same files opened again); once a pass, or the
// user's retry of the document, gets the creation through, DocumentUploaded is broadcast
// and exactly one state switch follows, after the content's files.
TEST_F(ManagerOperationsTest, FinishingAfterARefusedCreationWaitsForTheRepush)
{
    const struct
    {
        const char* name;
        bool restart;
        bool retry; // the document's restore() instead of a pass
    } cases[] = {
        {"a pass in the same run", false, false},
        {"a pass after a restart", true, false},
        {"the user's retry", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCreateCode(500);
        const std::size_t creationsBefore = requestsOf(corequill::CQ_DOCUMENT_CREATE);
        const std::size_t switchesBefore = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);
        ID id;
        ASSERT_EQ(facade()->createDocument(plainPdf(), 3, ID(), id), Result::Ok);
        ASSERT_TRUE(drain());
        auto document = cached(id);
        ASSERT_TRUE(document);
        // Ready to send: a signer listed first, with an empty field of theirs.
        addSigner(document, kSigner);
        placeField(document, 0, AnnotationData::TypeText, kSigner, "", Rect{0.1, 0.1, 0.2, 0.05});
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        ASSERT_TRUE(manager()->isReadyToSend(document, kMe));
        EXPECT_TRUE(facade()->hasCorruptedDocuments());

        ASSERT_EQ(facade()->finishSigningDocument(id), Result::Ok);
        ASSERT_TRUE(
            eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_CREATE) == creationsBefore + 2; }));
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), switchesBefore);
        EXPECT_EQ(document->getState(), Document::StateDraft + Document::PendingFlag);
        EXPECT_TRUE(document->hasErrors());
        EXPECT_TRUE(facade()->hasCorruptedDocuments());
        EXPECT_TRUE(log().of(CQ::EventKind::DocumentUploaded, id).empty());
        ASSERT_EQ(log().of(CQ::EventKind::DocumentStateChanged, id).size(), 1u);
        EXPECT_TRUE(log().of(CQ::EventKind::DocumentStateChanged, id)[0].flag);

        if (c.restart) {
            manager()->reset();
            pump()->reset();
            CQ::Storage::getInstance()->close();
            kernel().openStorage();
            document = cached(id);
            ASSERT_TRUE(document);
            EXPECT_EQ(document->getState(), Document::StateDraft + Document::PendingFlag);
        }
        setCreateCode(200);
        if (c.retry) {
            document->restore();
            ASSERT_TRUE(eventually(
                [&] { return requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE) == switchesBefore + 1; }));
        } else {
            pump()->pushAll();
        }
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), creationsBefore + 3);
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE), switchesBefore + 1);
        // The content's files reached the server before the document moved on.
        std::size_t lastApproval = 0;
        std::size_t switchedAt = 0;
        const auto received = peer().received();
        for (std::size_t i = 0; i < received.size(); ++i) {
            const int type = received[i].request.message_type();
            lastApproval = type == corequill::CQ_FILE_UPLOAD_APPROVE ? i + 1 : lastApproval;
            switchedAt = type == corequill::CQ_DOCUMENT_SWITCH_STATE ? i + 1 : switchedAt;
        }
        EXPECT_GT(lastApproval, 0u);
        EXPECT_GT(switchedAt, lastApproval);
        EXPECT_FALSE(log().of(CQ::EventKind::DocumentUploaded, id).empty());
        EXPECT_EQ(document->getState(), Document::StateSigning); // the server's word
        EXPECT_FALSE(document->hasErrors());
        EXPECT_FALSE(facade()->hasCorruptedDocuments());
        EXPECT_FALSE(CQ::Session::pendingEvents());
    }
}

// Only a refused creation or content upload counts as a corrupted document;
// other refused rows and rows still waiting do not.
TEST_F(ManagerOperationsTest, CorruptedDocumentsAreRefusedCreationsAndUploads)
{
    constexpr std::int32_t failed = CQ::EventsStorage::FailedMark;
    const struct
    {
        std::int32_t storedKind;
        bool corrupted;
    } cases[] = {
        {failed + CQ::EventKind::DocumentAdded, true},
        {failed + CQ::EventKind::DocumentUploaded, true},
        {CQ::EventKind::DocumentAdded, false},
        {CQ::EventKind::DocumentUploaded, false},
        {failed + CQ::EventKind::DocumentStateChanged, false},
        {failed + CQ::EventKind::DocumentRemoved, false},
    };
    EXPECT_FALSE(facade()->hasCorruptedDocuments());
    const auto events = CQ::Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(events);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedKind);
        const std::int64_t row = events->insertEvent(
            CQ::EventsStorage::EventRow(CQ::Event::Info{0, c.storedKind}, ID::generate(), "{}"));
        ASSERT_NE(row, 0);
        EXPECT_EQ(facade()->hasCorruptedDocuments(), c.corrupted);
        EXPECT_EQ(CQ::Session::pendingEvents(), c.corrupted);
        ASSERT_EQ(events->removeEvent(row), Result::Ok);
    }
}

// A document made here answers its provisional share identifier without
// asking; an identifier without a row is asked for once and, having no row
// to keep it, fails.
TEST_F(ManagerOperationsTest, ShareIdentifierIsAskedForOnlyWhenNotStored)
{
    const auto local = serverDocument();
    ASSERT_TRUE(local);
    const ID unknown = ID::generate();
    setServerShareID(unknown, "S-server");
    struct Case
    {
        const char* name;
        ID id;
        Result expected;
        std::string shareID;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"made here", local->getID(), Result::Ok, "ShareID_" + local->getID().toString(), {}},
        {"known to the server only", unknown, Result::Failed, "", {corequill::CQ_DOCUMENT_INFO}},
        {"unknown", ID::generate(), Result::Failed, "", {corequill::CQ_DOCUMENT_INFO}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)typesSent();
        std::string shareID;
        EXPECT_EQ(facade()->requestShareIDForDocument(c.id, shareID), c.expected);
        EXPECT_EQ(shareID, c.shareID);
        EXPECT_EQ(typesSent(), c.sent);
    }
}

// A share identifier of a local document names it without a request; one
// the server knows is fetched, stored and announced with DocumentAdded on the pump's
// broadcaster; an unknown one fails and announces nothing.
TEST_F(ManagerOperationsTest, DocumentForShareIdentifierIsFetchedAndAnnounced)
{
    const auto local = serverDocument();
    ASSERT_TRUE(local);
    const auto remote = CQ::Test::newDocumentBy(43);
    ASSERT_TRUE(remote);
    remote->setName("From afar");
    remote->setState(Document::StateSigning);
    serveDocument("S-remote", remote);

    struct Case
    {
        const char* name;
        std::string shareID;
        Result expected;
        ID id;
        std::vector<int> sent;
        bool announced;
    };
    const Case cases[] = {
        {"local", "ShareID_" + local->getID().toString(), Result::Ok, local->getID(), {}, false},
        {"served", "S-remote", Result::Ok, remote->getID(), {corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID}, true},
        {"unknown", "S-nobody", Result::Failed, ID(), {corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)typesSent();
        pumpEvents().clear();
        ID id;
        EXPECT_EQ(facade()->requestDocumentForShareID(c.shareID, id), c.expected);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(typesSent(), c.sent);
        EXPECT_EQ(pumpEvents().received(),
                  c.announced ? std::vector<int>{CQ::EventKind::DocumentAdded} : std::vector<int>{});
    }
    const auto stored = cached(remote->getID());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.get(), remote.get());
    EXPECT_EQ(stored->getName(), "From afar");
    EXPECT_EQ(stored->getAuthor().id, kSigner);
}

// Emptying the cache while a fetch waits for the server cancels and joins
// the fetch within the guard, leaves no thread holding the document, and
// the next read hands out a new object.
TEST_F(ManagerOperationsTest, ClearingTheCacheEndsARunningFetch)
{
    auto document = newDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->setPdf(dataPath("three-pages.pdf"), {}), Result::Ok);
    {
        // The content shares the document's ownership: scoped, so only the
        // pointers of this test and of a thread can keep the document.
        const auto content = document->getContentImpl();
        content->setPageCount(3);
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        // Only the server holds the PDF now.
        const ID pdfID = content->getPdfFileID();
        fileServer().hold(pdfID, storedBytes(pdfID));
        content->cleanFiles(DocumentContentImpl::CleanPdf | DocumentContentImpl::CleanDespiteErrors);
        ASSERT_FALSE(content->isPdfLocal());
    }
    const ID id = document->getID();

    const std::size_t before = peer().requestCount();
    peer().holdReplies();
    DocumentImpl* fetched = document.get();
    auto fetching = std::async(std::launch::async, [fetched] { return fetched->fetchContent(); });
    ASSERT_TRUE(peer().waitForRequests(before + 1));

    // Emptying the cache ends while the fetch's reply is still held: it does
    // not wait for the fetch (which could end only after the release below).
    auto clearing = std::async(std::launch::async, [] { facade()->clearCache(); });
    const bool cleared = clearing.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    // Answered from now on: a fetch still running would download the PDF.
    peer().releaseReplies();
    ASSERT_TRUE(cleared) << "clearCache() waited for the held fetch";
    clearing.get();
    ASSERT_EQ(fetching.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(fetching.get(), Result::Rejected);
    EXPECT_FALSE(document->getContentImpl()->isPdfLocal());

    std::shared_ptr<Document> again;
    ASSERT_EQ(facade()->getDocument(id, again), Result::Ok);
    EXPECT_NE(again.get(), static_cast<Document*>(document.get()));

    const std::weak_ptr<DocumentImpl> watched = document;
    document.reset();
    EXPECT_TRUE(watched.expired()) << "a thread still holds the document";
}

} // namespace
