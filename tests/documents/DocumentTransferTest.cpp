#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "records/KernelEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/ModelServerFixture.h"
#include "support/RecordingListener.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::eventually;
using CQ::Test::ProtocolPeer;
using ID = Object::ID;

const std::string kPreviewBytes = "\x89PNG preview of page one";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t countOf(const std::vector<int>& kinds, int kind)
{
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

std::shared_ptr<DocumentsStorage> documents()
{
    return Storage::getInstance()->documentsStorage();
}

void joinThreads(DocumentManagerImpl::ThreadRole role)
{
    DocumentManagerImpl::getInstance()->stopThreads(role);
}

class DocumentTransferTest : public CQ::Test::ModelServerFixture
{
protected:
    // A cached document whose own rows the pump has pushed already.
    std::shared_ptr<DocumentImpl> settledDocument()
    {
        auto document = serverDocument();
        EXPECT_TRUE(document);
        EXPECT_TRUE(drain());
        clearEvents();
        modelEvents().clear();
        return document;
    }

    // A settled document whose rename the server answered 500: its row failed and
    // waits for a retry.
    std::shared_ptr<DocumentImpl> documentWithAFailedRename()
    {
        auto document = settledDocument();
        if (!document)
            return document;
        ProtocolPeer::Response refused;
        refused.set_message_type(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        refused.set_error_code(500);
        peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE, ProtocolPeer::Action::send(refused));
        EXPECT_EQ(document->changeName("Lease"), Result::Ok);
        EXPECT_TRUE(drain());
        EXPECT_TRUE(document->hasErrors());
        return document;
    }

    // Gives the document a preview that only the server holds, encrypted
    // with the document's key as another device's upload left it.
    ID givePreviewOnServer(DocumentImpl& document)
    {
        const std::string source = kernel().folder() / "preview.png";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << kPreviewBytes;
        const ID previewID = ID::generate();
        const auto files = FileManager::getInstance();
        EXPECT_EQ(files->addFile(previewID, source, document.getEncryptionKey()), 0);
        fileServer().hold(previewID, storedBytes(previewID));
        files->releaseFile(previewID);
        EXPECT_FALSE(files->isFileAvailable(previewID));
        document.setPreviewFileID(previewID);
        return previewID;
    }

    // The pending bit as the documents storage holds it.
    static bool storedPending(const ID& documentID)
    {
        DocumentsStorage::Records records;
        EXPECT_EQ(documents()->loadDocument(documentID, records), Result::Ok);
        return (records.document.state & Document::PendingFlag) != 0;
    }

    // Signs the fixture's user in again after a case signed out.
    void signInAgain() { kernel().signIn(CQ::Test::TestKeys::userWith(UserID), userKeys()); }
};

} // namespace

// A preview the server holds is downloaded on a manager thread and announced
// with PreviewDownloaded; its decrypted copy then reads back and a second fetch answers 8.
// A preview the server lacks is announced with PreviewDownloadFailed and has no path; fetching
// it again starts a new download.
TEST_F(DocumentTransferTest, PreviewDownloadEndsInItsEvent)
{
    struct Case
    {
        const char* scenario;
        bool onServer;
        int event;
        Result pathResult;
        Result secondFetch;
    };
    const Case cases[] = {
        {"held by the server", true, EventKind::PreviewDownloaded, Result::Ok, Result::NoChange},
        {"unknown to the server", false, EventKind::PreviewDownloadFailed, Result::NotReady,
         Result::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = settledDocument();
        ASSERT_TRUE(document);
        if (c.onServer)
            givePreviewOnServer(*document);
        else
            document->setPreviewFileID(ID::generate());

        EXPECT_EQ(document->fetchPreview(), Result::Rejected);
        ASSERT_TRUE(eventually([&] { return countOf(modelEvents().received(), c.event) == 1; }));
        joinThreads(DocumentManagerImpl::ThreadRole::Transfer);

        std::string path = "unchanged";
        EXPECT_EQ(document->getPreviewPath(path), c.pathResult);
        EXPECT_EQ(c.pathResult == Result::Ok ? readFile(path) : path,
                  c.pathResult == Result::Ok ? kPreviewBytes : "unchanged");
        EXPECT_EQ(document->fetchPreview(), c.secondFetch);
        joinThreads(DocumentManagerImpl::ThreadRole::Transfer);
    }
}

// Nothing starts without a preview (3) or signed out (5, and no path); while
// a download runs, a second fetch of the same document answers 9 without a
// second download, so the server is asked once and PreviewDownloaded comes once.
TEST_F(DocumentTransferTest, PreviewFetchRefusalsAndOneDownloadAtATime)
{
    struct Case
    {
        const char* scenario;
        bool withPreview;
        bool signedOut;
        Result fetch;
    };
    const Case cases[] = {
        {"no preview", false, false, Result::Failed},
        {"signed out", true, true, Result::NotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = settledDocument();
        ASSERT_TRUE(document);
        if (c.withPreview)
            givePreviewOnServer(*document);
        const std::size_t asked = requestsOf(corequill::CQ_FILE_DOWNLOAD);
        if (c.signedOut)
            kernel().signOut();
        EXPECT_EQ(document->fetchPreview(), c.fetch);
        std::string path = "unchanged";
        EXPECT_EQ(document->getPreviewPath(path), Result::NotReady);
        EXPECT_EQ(path, "unchanged");
        if (c.signedOut)
            signInAgain();
        joinThreads(DocumentManagerImpl::ThreadRole::Transfer);
        EXPECT_EQ(requestsOf(corequill::CQ_FILE_DOWNLOAD), asked);
    }

    const auto document = settledDocument();
    ASSERT_TRUE(document);
    givePreviewOnServer(*document);
    const std::size_t before = peer().requestCount();
    peer().holdReplies();
    EXPECT_EQ(document->fetchPreview(), Result::Rejected);
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    EXPECT_EQ(document->fetchPreview(), Result::Rejected);
    peer().releaseReplies();
    ASSERT_TRUE(
        eventually([&] { return countOf(modelEvents().received(), EventKind::PreviewDownloaded) == 1; }));
    joinThreads(DocumentManagerImpl::ThreadRole::Transfer);
    EXPECT_EQ(requestsOf(corequill::CQ_FILE_DOWNLOAD), 1U);
    EXPECT_EQ(countOf(modelEvents().received(), EventKind::PreviewDownloaded), 1U);
}

// A listener of a download's report (DocumentDownloadProgress from a content fetch, PreviewDownloaded from a
// preview fetch) registers a listener of its own with the file store, as
// the shell does when a document view opens: the report comes from outside
// the file store's broadcast, so the download ends and the registration
// answers Ok.
TEST_F(DocumentTransferTest, ListenerOfADownloadMayRegisterWithTheFileStore)
{
    // On the first event of its kind registers `fileListener` with the file
    // store, on the broadcasting thread.
    class Registering : public Listener
    {
    public:
        Registering(int kind, std::shared_ptr<Listener> fileListener)
            : m_kind(kind)
            , m_fileListener(std::move(fileListener))
        {}
        std::vector<int> kinds() const override { return {m_kind}; }
        void onEvent(const Event&) override
        {
            if (!m_done.exchange(true))
                m_result = FileManager::getInstance()->addListener(m_fileListener);
        }
        Result result() const { return m_result.load(); }

    private:
        const int m_kind;
        const std::shared_ptr<Listener> m_fileListener;
        std::atomic<bool> m_done{false};
        std::atomic<Result> m_result{Result::Failed};
    };
    struct Case
    {
        const char* scenario;
        int trigger;
        int end;
    };
    const Case cases[] = {
        {"content download", EventKind::DocumentDownloadProgress, EventKind::DocumentDownloaded},
        {"preview download", EventKind::PreviewDownloaded, EventKind::PreviewDownloaded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = settledDocument();
        ASSERT_TRUE(document);
        const auto fileListener =
            std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{EventKind::FileDownloaded});
        const auto registering = std::make_shared<Registering>(c.trigger, fileListener);
        const auto manager = DocumentManagerImpl::getInstance();
        ASSERT_EQ(manager->addListener(registering), Result::Ok);
        if (c.trigger == EventKind::DocumentDownloadProgress) {
            ASSERT_EQ(document->setPdf(dataPath("three-pages.pdf"), ""), Result::Ok);
            const ID pdf = document->getContentImpl()->getPdfFileID();
            fileServer().hold(pdf, storedBytes(pdf));
            document->getContentImpl()->cleanFiles(DocumentContentImpl::CleanPdf);
            EXPECT_NE(document->fetchContent(), Result::Rejected);
        } else {
            givePreviewOnServer(*document);
            EXPECT_EQ(document->fetchPreview(), Result::Rejected);
        }
        EXPECT_TRUE(eventually([&] { return countOf(modelEvents().received(), c.end) == 1; }));
        joinThreads(DocumentManagerImpl::ThreadRole::Transfer);
        EXPECT_EQ(registering->result(), Result::Ok);
        (void)manager->removeListener(registering);
        (void)FileManager::getInstance()->removeListener(fileListener);
    }
}

// The file store's events about the preview become document events carrying
// the file event's identifier; progress and events about other files are
// not passed on.
TEST_F(DocumentTransferTest, PreviewFileEventsBecomeDocumentEvents)
{
    const auto document = settledDocument();
    ASSERT_TRUE(document);
    const ID previewID = ID::generate();
    document->setPreviewFileID(previewID);
    struct Case
    {
        int fileEvent;
        bool aboutPreview;
        std::vector<int> heard;
    };
    const Case cases[] = {
        {EventKind::FileDownloaded, true, {EventKind::PreviewDownloaded}},
        {EventKind::FileDownloadFailed, true, {EventKind::PreviewDownloadFailed}},
        {EventKind::FileUploaded, true, {EventKind::PreviewUploaded}},
        {EventKind::FileUploadFailed, true, {EventKind::PreviewUploadFailed}},
        {EventKind::FileDownloadProgress, true, {}},
        {EventKind::FileDownloaded, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fileEvent << (c.aboutPreview ? " of the preview" : " of another file"));
        modelEvents().clear();
        document->onEvent(FileEventImpl({17, c.fileEvent}, c.aboutPreview ? previewID : ID::generate()));
        EXPECT_EQ(modelEvents().received(), c.heard);
    }
}

// restore() raises the pending bit (stored too), has the pump push the
// document's failed row again, then takes the bit off and announces DocumentRestored; a
// second call while the push waits for the server does nothing.
// waitUntilSynced() answers false while the row is failed, true after.
TEST_F(DocumentTransferTest, RestorePushesTheRowsOnce)
{
    const auto document = documentWithAFailedRename();
    ASSERT_TRUE(document && document->hasErrors());
    const ID documentID = document->getID();
    EXPECT_FALSE(document->waitUntilSynced());
    const std::size_t updates = requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE);
    const Document::State state = document->getState();

    const std::size_t before = peer().requestCount();
    peer().holdReplies();
    document->restore();
    EXPECT_EQ(document->getState(), state | Document::PendingFlag);
    EXPECT_TRUE(storedPending(documentID));
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    document->restore();
    peer().releaseReplies();

    ASSERT_TRUE(
        eventually([&] { return countOf(modelEvents().received(), EventKind::DocumentRestored) == 1; }));
    // Every push a restore started has ended, its completion included: a
    // still pump's stop() only joins the last push thread.
    joinThreads(DocumentManagerImpl::ThreadRole::Background);
    ASSERT_TRUE(drain());
    pump()->stop();
    EXPECT_EQ(countOf(modelEvents().received(), EventKind::DocumentRestored), 1U);
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), updates + 1);
    EXPECT_EQ(document->getState(), state);
    EXPECT_FALSE(storedPending(documentID));
    EXPECT_FALSE(document->hasErrors());
    EXPECT_TRUE(document->waitUntilSynced());
}

// Without a session token the pump could never call back: restore() leaves
// the word alone and starts nothing.
TEST_F(DocumentTransferTest, RestoreWithoutSessionTokenChangesNothing)
{
    const auto document = settledDocument();
    ASSERT_TRUE(document);
    const Document::State state = document->getState();
    kernel().dropSessionToken();
    document->restore();
    joinThreads(DocumentManagerImpl::ThreadRole::Background);
    EXPECT_EQ(document->getState(), state);
    EXPECT_FALSE(storedPending(document->getID()));
    EXPECT_EQ(countOf(modelEvents().received(), EventKind::DocumentRestored), 0U);
}

// A retry the pump refuses (it is closed by a log-out, or stopping, by the
// time the retry's thread asks it) gives back the pending bit it raised, in
// memory and stored, so the document does not show "Sending" for good; a
// later retry on the open pump pushes the row and takes its own bit off.
TEST_F(DocumentTransferTest, ARetryTheClosedPumpRefusesGivesBackThePendingBit)
{
    const auto document = documentWithAFailedRename();
    ASSERT_TRUE(document && document->hasErrors());
    const ID documentID = document->getID();
    const Document::State state = document->getState();

    pump()->close();
    document->restore();
    joinThreads(DocumentManagerImpl::ThreadRole::Background);
    EXPECT_EQ(document->getState(), state);
    EXPECT_FALSE(storedPending(documentID));
    pump()->open();

    document->restore();
    ASSERT_TRUE(
        eventually([&] { return countOf(modelEvents().received(), EventKind::DocumentRestored) == 1; }));
    joinThreads(DocumentManagerImpl::ThreadRole::Background);
    ASSERT_TRUE(drain());
    EXPECT_EQ(document->getState(), state);
    EXPECT_FALSE(storedPending(documentID));
    EXPECT_FALSE(document->hasErrors());
}

// Once removed from the documents storage, a later write of the object (a
// change the interface still makes through it) answers 3 and brings no row
// back.
TEST_F(DocumentTransferTest, RemovedDocumentIsNeverWrittenAgain)
{
    const auto document = settledDocument();
    ASSERT_TRUE(document);
    const ID documentID = document->getID();
    ASSERT_EQ(document->removeFrom(*documents()), Result::Ok);
    EXPECT_TRUE(document->isRemoved());
    EXPECT_FALSE(documents()->hasDocument(documentID));

    EXPECT_EQ(document->saveTo(*documents()), Result::Failed);
    EXPECT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Failed);
    document->setName("Lease");
    document->setChanged(true);
    EXPECT_FALSE(documents()->hasDocument(documentID));
}

// A document whose PDF is local answers 8 to fetchContent and shows the PDF
// in its state byte; cleaning its content files (no failed rows) drops it.
TEST_F(DocumentTransferTest, ContentOfALocalPdf)
{
    const auto document = settledDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->setPdf(dataPath("three-pages.pdf"), ""), Result::Ok);
    EXPECT_EQ(document->fetchContent(), Result::NoChange);
    EXPECT_NE(document->getContentState() & DocumentContent::PdfLocal, 0);
    document->cleanContentFiles();
    EXPECT_EQ(document->getContentState() & DocumentContent::PdfLocal, 0);
}
