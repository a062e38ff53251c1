#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/EventRecorder.h"
#include "documents/SignatureAnnotation.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/LogCapture.h"
#include "support/ModelServerFixture.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::Result;
using CQ::Test::RawDatabase;
using ID = CQ::Object::ID;

// Events the events queue cannot take: what the user hears of them and what
// the next sign-in sends again.
class UnstoredEventsTest : public CQ::Test::ModelServerFixture
{
protected:
    std::string databaseFile(const char* name)
    {
        return kernel().config().dataFolder + "/" + CQ::Storage::DatabaseFolderName + "/" + name;
    }
    std::string eventsFile() { return databaseFile("e"); }

    // The events queue refuses every new row from now on, as a full disk
    // would, until acceptRows().
    void refuseRows()
    {
        RawDatabase(eventsFile())
            .exec(
                "CREATE TRIGGER refuse BEFORE INSERT ON Events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    void acceptRows() { RawDatabase(eventsFile()).exec("DROP TRIGGER refuse"); }

    static std::vector<CQ::EventsStorage::EventRow> queuedRows()
    {
        return CQ::Storage::getInstance()->eventsStorage()->getEventRows(
            CQ::EventsStorage::Request::allEvents());
    }

    static bool isStillHere(const ID& id)
    {
        std::shared_ptr<CQ::Document> document;
        return DocumentManager::getInstance()->getDocument(id, document) == Result::Ok && document;
    }
};

TEST_F(UnstoredEventsTest, ACreationWhoseEventIsNotStoredIsToldAndQueuedAgainAtSignIn)
{
    // With the queue refusing rows (as a full disk would), a new document's
    // creation is logged and announced as failed (DocumentUploadFailed) and nothing is sent.
    // Once rows are taken again, the sign-in's re-queue sends the creation,
    // and a second one finds nothing left to send.
    CQ::Test::LogCapture log;
    refuseRows();
    ID id;
    ASSERT_EQ(DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
              Result::Ok);
    ASSERT_TRUE(drain());
    const std::vector<int> heard = modelEvents().received();
    EXPECT_NE(std::find(heard.begin(), heard.end(), CQ::EventKind::DocumentUploadFailed), heard.end());
    EXPECT_EQ(log.count("event 64 of document " + id.toString() + " could not be stored"), 1) << log.text();
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 0u);

    acceptRows();
    const auto manager = DocumentManagerImpl::getInstance();
    EXPECT_EQ(manager->requeueUnsentCreations(), 1);
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
    EXPECT_EQ(log.count("document " + id.toString() + " never reached the server"), 1) << log.text();
    EXPECT_EQ(manager->requeueUnsentCreations(), 0);
}

TEST_F(UnstoredEventsTest, ACreationQueuedAgainAtSignInGoesBeforeTheRowsQueuedEarlierForItsDocument)
{
    // The creation's row was lost, but later rows of the document reached the
    // queue (its content upload, a change of its sign order). The server
    // knows nothing of the document until its creation arrives, so the
    // creation queued again at sign-in is the first request about it, and
    // the earlier rows follow it; nothing stays queued. A row the server
    // could not take before it held the document, parked after its failed
    // pushes (a sign-in's re-queue that comes while the session runs), is
    // tried again once the creation is delivered.
    struct Case
    {
        const char* name;
        std::int32_t kind;
        bool parkedBefore;
    };
    const Case cases[] = {
        {"content upload", CQ::EventKind::DocumentUploaded, false},
        {"sign order", CQ::EventKind::SignOrderChanged, false},
        {"sign order parked before", CQ::EventKind::SignOrderChanged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refuseRows();
        ID id;
        ASSERT_EQ(
            DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
            Result::Ok);
        ASSERT_TRUE(drain());
        acceptRows();
        const auto events = CQ::Storage::getInstance()->eventsStorage();
        ASSERT_GT(events->addEvent(CQ::DocumentEventImpl(CQ::Event::Info{0, c.kind}, id,
                                                         CQ::DocumentParticipant::noParticipant())),
                  0);
        if (c.parkedBefore) {
            peer().setHandler(
                corequill::CQ_DOCUMENT_SIGN_ORDER, [](const CQ::Test::ProtocolPeer::Request& r) {
                    return CQ::Test::ProtocolPeer::Action::send(CQ::Test::ProtocolPeer::replyTo(r, 500));
                });
            for (int pass = 0; pass < CQ::ProtoEventer::MaxFailedPushes; ++pass) {
                pump()->pushAll();
                ASSERT_TRUE(drain());
            }
            peer().answer(corequill::CQ_DOCUMENT_SIGN_ORDER, [](const auto&, auto&) {});
            ASSERT_EQ(queuedRows().size(), 1u);
        }
        (void)requestsSince();

        ASSERT_EQ(DocumentManagerImpl::getInstance()->requeueUnsentCreations(), 1);
        ASSERT_TRUE(drain());
        // The passes a sync would make.
        for (int pass = 0; pass < 3 && !queuedRows().empty(); ++pass) {
            pump()->pushAll();
            ASSERT_TRUE(drain());
        }

        // File requests included: the upload checks the server's copy first.
        std::vector<int> sent;
        for (const auto& request : requestsSince())
            sent.push_back(request.message_type());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), corequill::CQ_DOCUMENT_CREATE);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), corequill::CQ_DOCUMENT_CREATE), 1);
        EXPECT_TRUE(queuedRows().empty());
    }
}

TEST_F(UnstoredEventsTest, ACreationAnsweredPendingIsNotSentAgainAtSignIn)
{
    // The server answers the creation 408 (it holds the document already):
    // the document takes the share identifier the server gives it, so it
    // counts as acknowledged and no later sign-in queues its creation again.
    setCreateCode(408);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pump()->setStoreHookForTests([released] { released.wait(); });
    ID id;
    const Result created =
        DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id);
    if (created == Result::Ok)
        setServerShareID(id, "S-held-by-the-server");
    release.set_value();
    pump()->setStoreHookForTests({});
    ASSERT_EQ(created, Result::Ok);
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);

    std::shared_ptr<CQ::DocumentImpl> document;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, document), Result::Ok);
    EXPECT_EQ(document->getShareID(), "S-held-by-the-server");
    const auto unacknowledged =
        CQ::Storage::getInstance()->documentsStorage()->getUnacknowledgedDocumentIDs();
    EXPECT_EQ(std::count(unacknowledged.begin(), unacknowledged.end(), id), 0);
    EXPECT_EQ(DocumentManagerImpl::getInstance()->requeueUnsentCreations(), 0);
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
}

TEST_F(UnstoredEventsTest, ARemovalThatCannotBeRecordedIsRefusedAndKeepsTheDocument)
{
    // The removal is written to the events queue before the document's rows
    // go: a queue refusing the row refuses the removal (logged), and rows
    // that cannot be deleted take the recorded removal back. Either way the
    // document stays, with nothing queued or sent for it.
    struct Case
    {
        const char* name;
        const char* file;
        const char* trigger;
        const char* logged;
    };
    const Case cases[] = {
        {"events refuse the row", "e",
         "CREATE TRIGGER refuse BEFORE INSERT ON Events BEGIN SELECT RAISE(ABORT, 'disk full'); END",
         "could not be stored"},
        {"documents refuse the deletion", "d",
         "CREATE TRIGGER refuse BEFORE DELETE ON Documents BEGIN SELECT RAISE(ABORT, 'disk full'); END",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const ID id = serverDocument()->getID();
        (void)typesSent();
        RawDatabase(databaseFile(c.file)).exec(c.trigger);

        EXPECT_NE(DocumentManager::getInstance()->removeDocument(id), Result::Ok);
        ASSERT_TRUE(drain());
        RawDatabase(databaseFile(c.file)).exec("DROP TRIGGER refuse");

        EXPECT_TRUE(isStillHere(id));
        EXPECT_TRUE(queuedRows().empty());
        const std::vector<int> sent = typesSent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), corequill::CQ_DOCUMENT_DELETE), 0);
        if (c.logged) {
            EXPECT_EQ(log.count("removal of document " + id.toString() + " " + c.logged), 1) << log.text();
        }
    }
}

TEST_F(UnstoredEventsTest, AStateChangeThatCannotBeQueuedIsRefusedAndChangesNothing)
{
    // Sending a draft, or archiving a completed document, with the queue
    // refusing rows: the request to move the document on could never reach
    // the server, so the call fails (logged), the document stays as it was,
    // here and as stored, and nothing is switched.
    struct Case
    {
        const char* name;
        CQ::Document::State state;
        Result (DocumentManager::*operation)(const ID&);
    };
    const Case cases[] = {
        {"send", CQ::Document::StateDraft, &DocumentManager::finishSigningDocument},
        {"archive", CQ::Document::StateCompleted, &DocumentManager::archiveDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        // Ready to send: the signer listed first has an empty field.
        placeField(document, 0, CQ::AnnotationData::TypeText,
                   CQ::DocumentParticipant::ID::fromUser(SignerID));
        document->setState(c.state);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        const ID id = document->getID();
        ASSERT_TRUE(drain());
        (void)typesSent();
        refuseRows();

        EXPECT_NE((*DocumentManager::getInstance().*c.operation)(id), Result::Ok);
        ASSERT_TRUE(drain());
        acceptRows();

        EXPECT_EQ(document->getState(), c.state);
        EXPECT_EQ(log.count("state change of document " + id.toString()), 1) << log.text();
        const std::vector<int> sent = typesSent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), corequill::CQ_DOCUMENT_SWITCH_STATE), 0);
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<CQ::DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, stored), Result::Ok);
        EXPECT_EQ(stored->getState(), c.state);
    }
}

TEST_F(UnstoredEventsTest, ADocumentsOwnChangeThatCannotBeQueuedIsRefusedAndChangesNothing)
{
    // Renaming a document, changing its note or moving it to a folder with
    // the queue refusing rows: the change could never reach the server, so
    // the call fails and the document stays as it was, here and as stored,
    // with nothing queued or sent. A process ended between the document's
    // save and its row's write left the same state: saved here, never sent.
    const ID folder = ID::generate();
    struct Case
    {
        const char* name;
        std::function<Result(CQ::DocumentImpl&)> operation;
        int sentType;
    };
    const Case cases[] = {
        {"name", [](CQ::DocumentImpl& d) { return d.changeName("Renamed"); },
         corequill::CQ_DOCUMENT_FIELD_UPDATE},
        {"note", [](CQ::DocumentImpl& d) { return d.changeNote("Noted"); },
         corequill::CQ_DOCUMENT_FIELD_UPDATE},
        {"folder", [&](CQ::DocumentImpl& d) { return d.changeParentID(folder); },
         corequill::CQ_DOCUMENT_CHANGE_PARENT},
    };
    // What the changes touch.
    const auto stateOf = [](const CQ::DocumentImpl& document) {
        return std::vector<std::string>{document.getName(), document.getNote(),
                                        document.getParentID().toString()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const ID id = document->getID();
        const auto before = stateOf(*document);
        ASSERT_TRUE(drain());
        (void)typesSent();
        refuseRows();

        EXPECT_NE(c.operation(*document), Result::Ok);
        ASSERT_TRUE(drain());
        acceptRows();

        EXPECT_EQ(stateOf(*document), before);
        EXPECT_EQ(log.count("document " + id.toString() + " could not be queued"), 1) << log.text();
        EXPECT_TRUE(queuedRows().empty());
        const std::vector<int> sent = typesSent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), c.sentType), 0);
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<CQ::DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, stored), Result::Ok);
        EXPECT_EQ(stateOf(*stored), before);
    }
}

// Draws a "preview": a small file of its own in a folder of its own.
class FolderPreviewProvider : public CQ::DocumentPreviewProvider
{
public:
    std::string makePreviewFile(const std::shared_ptr<CQ::Document>& /*document*/) override
    {
        const std::string path = m_folder / "preview.png";
        std::ofstream(path, std::ios::binary) << "a preview";
        return path;
    }

private:
    CQ::Test::TempFolder m_folder;
};

// The files the file store holds.
std::size_t storedFileCount()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CQ::FileManager::getInstance()->rootPath()))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST_F(UnstoredEventsTest, ANewImageOrPreviewThatCannotBeQueuedIsRefusedAndChangesNothing)
{
    // A field's new image, and the new preview of a save after a field was
    // placed on the first page, with the queue refusing rows: the upload
    // could never be queued, so the field and the document keep the image
    // they had, here and as stored, the new file leaves the file store and
    // nothing is queued or sent (the save itself still goes through). A
    // process ended between the save and the rows' write left a field or
    // a preview naming a file no other device would ever get.
    using CQ::AnnotationData;
    using CQ::DocumentImpl;
    FolderPreviewProvider provider;
    const std::string imagePath = kernel().folder() / "signature.png";
    std::ofstream(imagePath, std::ios::binary) << "an image";
    struct Case
    {
        const char* name;
        // Readies the document (before the queue refuses rows) and gives the
        // change to try, with the result it must answer.
        std::function<std::function<Result()>(const std::shared_ptr<DocumentImpl>&)> ready;
        Result answer;
        const char* logged;
    };
    const Case cases[] = {
        {"field image",
         [&](const std::shared_ptr<DocumentImpl>& d) -> std::function<Result()> {
             const auto store = d->getContentImpl()->getAnnotationStoreImpl();
             ID fieldID;
             EXPECT_EQ(store->createAnnotation(AnnotationData::TypeSignature, 0,
                                               CQ::DocumentParticipant::ID::fromUser(UserID),
                                               CQ::Rect{0.5, 0.7, 0.3, 0.1}, fieldID),
                       Result::Ok);
             std::shared_ptr<CQ::AnnotationImpl> field;
             EXPECT_EQ(store->getAnnotation(fieldID, field), Result::Ok);
             const auto signature = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field);
             return [signature, &imagePath] {
                 return signature ? signature->setImage(imagePath) : Result::Failed;
             };
         },
         Result::Failed, "an image of a field of document "},
        {"preview",
         [&](const std::shared_ptr<DocumentImpl>& d) -> std::function<Result()> {
             ID fieldID;
             EXPECT_EQ(d->getContentImpl()->getAnnotationStoreImpl()->createAnnotation(
                           AnnotationData::TypeText, 0, CQ::DocumentParticipant::ID::fromUser(UserID),
                           CQ::Rect{0.5, 0.7, 0.3, 0.1}, fieldID),
                       Result::Ok);
             return [d, &provider] {
                 return DocumentManagerImpl::getInstance()->saveDocument(d, provider, true);
             };
         },
         Result::Ok, "the new preview of document "},
    };
    // The files the document names: its preview, then its fields' images.
    const auto filesOf = [](DocumentImpl& document) {
        std::vector<std::string> images;
        for (const ID& file : document.getContentImpl()->getAnnotationStoreImpl()->getAnnotationFileIDs())
            images.push_back(file.toString());
        std::sort(images.begin(), images.end());
        images.insert(images.begin(), document.getPreviewFileID().toString());
        return images;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const ID id = document->getID();
        const std::function<Result()> change = c.ready(document);
        ASSERT_TRUE(drain());
        (void)typesSent();
        const auto before = filesOf(*document);
        const std::size_t filesBefore = storedFileCount();
        refuseRows();

        EXPECT_EQ(change(), c.answer);
        ASSERT_TRUE(drain());
        acceptRows();

        EXPECT_EQ(filesOf(*document), before);
        EXPECT_EQ(storedFileCount(), filesBefore);
        EXPECT_EQ(log.count(c.logged + id.toString() + " could not be queued"), 1) << log.text();
        EXPECT_TRUE(queuedRows().empty());
        EXPECT_TRUE(requestsSince().empty());
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, stored), Result::Ok);
        EXPECT_EQ(filesOf(*stored), before);
    }
}

TEST_F(UnstoredEventsTest, AParticipantChangeThatCannotBeQueuedIsRefusedAndChangesNothing)
{
    // Inviting, changing, moving or removing a participant with the queue
    // refusing rows: the change could never reach the server (nor another
    // device), so the call fails and the document stays as it was, here and
    // as stored, with nothing queued or sent. A process ended between the
    // document's save and its rows' write left the same state: saved here,
    // never sent.
    using CQ::DocumentParticipant;
    using Manager = CQ::DocumentParticipantManagerImpl;
    const DocumentParticipant::ID signer = DocumentParticipant::ID::fromUser(SignerID);
    const auto invitee = [](const char* email) {
        DocumentParticipant record;
        record.id = DocumentParticipant::ID::fromEmail(email);
        record.role = DocumentParticipant::RoleSigner;
        return record;
    };
    struct Case
    {
        const char* name;
        std::function<Result(Manager&)> operation;
    };
    const Case cases[] = {
        {"invite", [&](Manager& m) { return m.inviteParticipant(invitee("ann@example.test")); }},
        {"invite at", [&](Manager& m) { return m.inviteParticipantAt(invitee("bo@example.test"), 0); }},
        {"change",
         [&](Manager& m) {
             DocumentParticipant record;
             EXPECT_EQ(m.getParticipantInfo(signer, record), Result::Ok);
             record.role = DocumentParticipant::RoleObserver;
             return m.changeParticipant(record);
         }},
        {"move", [](Manager& m) { return m.moveParticipant(1, 0); }},
        {"remove", [&](Manager& m) { return m.deleteParticipant(signer); }},
        {"remove at", [](Manager& m) { return m.deleteParticipantAt(0); }},
    };
    // Who takes part, in order, with which role.
    const auto listOf = [](CQ::DocumentImpl& document) {
        std::vector<std::pair<std::string, std::int32_t>> list;
        for (const DocumentParticipant& p : document.getParticipantManagerImpl()->data().participants)
            list.emplace_back(p.id.kind == DocumentParticipant::ID::UserKind ? std::to_string(p.id.userID)
                                                                             : p.id.email,
                              p.role);
        return list;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        DocumentParticipant second = invitee("cy@example.test");
        ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(second), Result::Ok);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        const ID id = document->getID();
        const auto before = listOf(*document);
        ASSERT_EQ(before.size(), 2u);
        ASSERT_TRUE(drain());
        (void)typesSent();
        refuseRows();

        EXPECT_NE(c.operation(*document->getParticipantManagerImpl()), Result::Ok);
        ASSERT_TRUE(drain());
        acceptRows();

        EXPECT_EQ(listOf(*document), before);
        EXPECT_TRUE(queuedRows().empty());
        const std::vector<int> sent = typesSent();
        for (const int type : {corequill::CQ_DOCUMENT_USER_INVITE, corequill::CQ_DOCUMENT_USER_UPDATE,
                               corequill::CQ_DOCUMENT_USER_DELETE})
            EXPECT_EQ(std::count(sent.begin(), sent.end(), type), 0) << type;
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<CQ::DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, stored), Result::Ok);
        EXPECT_EQ(listOf(*stored), before);
    }
}

TEST_F(UnstoredEventsTest, ARaisedStatusThatCannotBeQueuedIsRefusedAndRaisesNothing)
{
    // A signer's sign-off or read and the author's own read, with the queue
    // refusing rows: the raise could never reach the server (nor another device), so
    // the call fails and the status stays as it was, here and as stored,
    // with nothing queued or sent. Before, the status was raised and saved
    // and only the row was lost.
    using CQ::DocumentParticipant;
    using CQ::DocumentParticipantManagerData;
    const DocumentParticipant::ID signer = DocumentParticipant::ID::fromUser(SignerID);
    const auto signerStatus = [&](const DocumentParticipantManagerData& data) {
        const auto entry = CQ::findParticipant(signer, data.participants);
        return entry == data.participants.end() ? DocumentParticipant::StatusNone : entry->status;
    };
    struct Case
    {
        const char* name;
        std::function<Result(CQ::DocumentImpl&)> raise;
        std::function<std::int32_t(const DocumentParticipantManagerData&)> statusOf;
    };
    const Case cases[] = {
        {"a signer signs",
         [&](CQ::DocumentImpl& d) {
             return d.getParticipantManagerImpl()->raiseStatus(signer, DocumentParticipant::StatusSent);
         },
         signerStatus},
        {"a signer reads",
         [&](CQ::DocumentImpl& d) { return d.getParticipantManagerImpl()->markAsRead(signer); },
         signerStatus},
        {"the author reads", [](CQ::DocumentImpl& d) { return d.updateAuthorStatus(); },
         [](const DocumentParticipantManagerData& data) { return data.author.status; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const ID id = document->getID();
        const std::int32_t before = c.statusOf(document->getParticipantManagerImpl()->data());
        ASSERT_TRUE(drain());
        (void)typesSent();
        refuseRows();

        EXPECT_NE(c.raise(*document), Result::Ok);
        ASSERT_TRUE(drain());
        acceptRows();

        EXPECT_EQ(c.statusOf(document->getParticipantManagerImpl()->data()), before);
        EXPECT_TRUE(queuedRows().empty());
        const std::vector<int> sent = typesSent();
        for (const int type : {corequill::CQ_DOCUMENT_USER_UPDATE, corequill::CQ_DOCUMENT_MARK_AS_READ})
            EXPECT_EQ(std::count(sent.begin(), sent.end(), type), 0) << type;
        EXPECT_EQ(log.count("of document " + id.toString() + " could not be queued; nothing changed"), 1)
            << log.text();
        DocumentManagerImpl::getInstance()->reset();
        std::shared_ptr<CQ::DocumentImpl> stored;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, stored), Result::Ok);
        EXPECT_EQ(c.statusOf(stored->getParticipantManagerImpl()->data()), before);
    }
}

TEST_F(UnstoredEventsTest, ARecordedRemovalReachesTheServerOnce)
{
    // Recorded before the rows go, the removal reaches the server exactly
    // once: pushed at once by a running pump, or, when the process ended
    // before the pump saw it (no pump installed here), by the next pass over
    // the queue.
    for (const bool pumpRunning : {true, false}) {
        SCOPED_TRACE(pumpRunning ? "pump running" : "pump gone before it saw the row");
        const ID id = serverDocument()->getID();
        (void)typesSent();
        if (!pumpRunning)
            CQ::setEventRecorder({});

        ASSERT_EQ(DocumentManager::getInstance()->removeDocument(id), Result::Ok);
        ASSERT_TRUE(drain());
        EXPECT_FALSE(isStillHere(id));
        if (!pumpRunning) {
            const auto rows = queuedRows();
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(std::get<0>(rows.front()).eventType, CQ::EventKind::DocumentRemoved);
            CQ::setEventRecorder(pump());
            pump()->pushAll();
            ASSERT_TRUE(drain());
        }

        const std::vector<int> sent = typesSent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), corequill::CQ_DOCUMENT_DELETE), 1);
        EXPECT_TRUE(queuedRows().empty());
    }
}

} // namespace
