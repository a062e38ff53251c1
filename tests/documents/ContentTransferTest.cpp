#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/HttpTestMessage.h"
#include "support/ModelServerFixture.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::AnnotationStoreData;
using CQ::Document;
using CQ::DocumentContent;
using CQ::DocumentContentImpl;
using CQ::DocumentImpl;
using CQ::DocumentParticipant;
using CQ::FileManager;
using CQ::Result;
using CQ::Test::eventually;
using CQ::Test::FileServer;
using CQ::Test::FileStoragePeer;
using CQ::Test::HttpTestRequest;
using CQ::Test::HttpTestResponse;
using ID = CQ::Object::ID;

constexpr std::uint8_t PdfLocal = DocumentContent::PdfLocal;
constexpr std::uint8_t PdfOnServer = DocumentContent::PdfOnServer;
constexpr std::uint8_t Running = DocumentContent::TransferRunning | DocumentContent::StopRequested;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hears the download results (DocumentDownloadFinished) of the model's broadcaster.
class ResultListener : public CQ::Listener
{
public:
    std::vector<int> kinds() const override { return {CQ::EventKind::DocumentDownloadFinished}; }
    void onEvent(const CQ::Event& event) override
    {
        if (const auto* result = dynamic_cast<const CQ::DocumentResultEvent*>(&event)) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(result->result());
        }
    }
    std::vector<int> results() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_results;
};

class ContentTransferTest : public CQ::Test::ModelServerFixture
{
protected:
    void SetUp() override
    {
        ModelServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->addListener(m_results), Result::Ok);
    }
    void TearDown() override
    {
        (void)CQ::DocumentManagerImpl::getInstance()->removeListener(m_results);
        ModelServerFixture::TearDown();
    }

    // A draft of the user's with the three-page fixture as its PDF (stored
    // here, unknown to the server) and, when asked, a signature field whose
    // image is stored too; nothing recorded.
    std::shared_ptr<DocumentImpl> documentWithPdf(bool withImage = false)
    {
        auto document = newDocument();
        EXPECT_TRUE(document);
        if (!document)
            return {};
        EXPECT_EQ(document->setPdf(dataPath("three-pages.pdf"), ""), Result::Ok);
        if (withImage) {
            const std::string source = kernel().folder() / "signature.png";
            std::ofstream(source, std::ios::binary) << "\x89PNG the signature";
            ID imageID;
            EXPECT_EQ(FileManager::getInstance()->addFile(source, document->getEncryptionKey(), imageID), 0);
            const auto field = AnnotationImpl::createByType(AnnotationData::TypeSignature, document);
            AnnotationData data = field->data();
            data.fileID = imageID;
            data.owner = DocumentParticipant::ID::fromUser(UserID);
            field->setData(data);
            AnnotationStoreData pages;
            pages[0][field->getID()] = field;
            content(document)->getAnnotationStoreImpl()->setData(std::move(pages));
            m_imageFieldID = field->getID();
            m_imageFileID = imageID;
        }
        return document;
    }

    static std::shared_ptr<DocumentContentImpl> content(const std::shared_ptr<DocumentImpl>& document)
    {
        return document->getContentImpl();
    }

    // The server holds the PDF's encrypted bytes; the local file is dropped.
    std::string moveToServer(const std::shared_ptr<DocumentImpl>& document)
    {
        const ID pdf = content(document)->getPdfFileID();
        const std::string bytes = storedBytes(pdf);
        EXPECT_FALSE(bytes.empty());
        fileServer().hold(pdf, bytes);
        content(document)->cleanFiles(DocumentContentImpl::CleanPdf);
        EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(pdf));
        return bytes;
    }

    // The kinds heard so far among `wanted`, in order.
    std::vector<int> heard(const std::vector<int>& wanted)
    {
        std::vector<int> kinds;
        for (const int kind : modelEvents().received())
            if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end())
                kinds.push_back(kind);
        return kinds;
    }

    bool heardKind(int kind)
    {
        const std::vector<int> kinds = modelEvents().received();
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }

    // Rows whose kind the events table marks as failed.
    static void addFailedRow(const Document::ID& documentID, int kind)
    {
        const auto events = CQ::Storage::getInstance()->eventsStorage();
        ASSERT_TRUE(events);
        const std::int64_t row = events->addEvent(
            CQ::DocumentEventImpl({0, kind}, documentID, DocumentParticipant::ID::fromUser(UserID)));
        ASSERT_NE(row, 0);
        ASSERT_EQ(events->markEvent(row), Result::Ok);
    }

    std::vector<std::string> getsOf(const std::string& path)
    {
        std::vector<std::string> statuses;
        for (const auto& exchange : storage().http().exchanges())
            if (exchange.request.method == "GET" && exchange.request.path == path)
                statuses.push_back(std::to_string(exchange.status) +
                                   (exchange.request.hasHeader("Range") ? " range" : ""));
        return statuses;
    }

    std::size_t putCount()
    {
        const auto exchanges = storage().http().exchanges();
        return static_cast<std::size_t>(std::count_if(
            exchanges.begin(), exchanges.end(), [](const auto& e) { return e.request.method == "PUT"; }));
    }

    std::shared_ptr<ResultListener> m_results = std::make_shared<ResultListener>();
    ID m_imageFieldID;
    ID m_imageFileID;
};

TEST_F(ContentTransferTest, StateAsksTheServerOnlyWhenNeeded)
{
    // A content without a PDF has state 0 and nothing to fetch; a PDF added
    // here is local and refreshed without a request, and fetch() answers
    // true at once; isPdfOnServer() asks the server once.
    auto document = newDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ(content(document)->getState().getFlags(), 0);
    EXPECT_FALSE(content(document)->fetch());
    EXPECT_EQ(content(document)->getState().getFlags(), 0);

    ASSERT_EQ(document->setPdf(dataPath("three-pages.pdf"), ""), Result::Ok);
    const std::size_t before = peer().requestCount();
    EXPECT_EQ(content(document)->getState().getFlags(), PdfLocal | DocumentContent::Refreshed);
    EXPECT_TRUE(content(document)->fetch());
    EXPECT_EQ(peer().requestCount(), before);

    fileServer().hold(content(document)->getPdfFileID(), storedBytes(content(document)->getPdfFileID()));
    EXPECT_TRUE(content(document)->isPdfOnServer());
    EXPECT_EQ(requestsOf(corequill::CQ_FILE_CHECK), 1u);
    EXPECT_TRUE(content(document)->isPdfOnServer());
    EXPECT_EQ(requestsOf(corequill::CQ_FILE_CHECK), 1u);
}

TEST_F(ContentTransferTest, FetchDownloadsThePdfWithProgress)
{
    // The server holds the PDF and the field's image, the machine neither:
    // fetch() gives 71s then DocumentDownloaded and FieldChanged for the image; the plain copy equals
    // the fixture and the state says local and on the server.
    auto document = documentWithPdf(true);
    ASSERT_TRUE(document);
    moveToServer(document);
    const auto files = FileManager::getInstance();
    fileServer().hold(m_imageFileID, storedBytes(m_imageFileID));
    files->releaseFile(m_imageFileID);
    ASSERT_FALSE(files->isFileAvailable(m_imageFileID));

    ASSERT_TRUE(content(document)->fetch());
    ASSERT_TRUE(eventually([&] {
        return heardKind(CQ::EventKind::FieldChanged) && heardKind(CQ::EventKind::DocumentDownloaded);
    }));

    const std::vector<int> kinds =
        heard({CQ::EventKind::DocumentDownloaded, CQ::EventKind::DocumentDownloadProgress,
               CQ::EventKind::DocumentDownloadFinished});
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), CQ::EventKind::DocumentDownloadProgress);
    EXPECT_EQ(kinds.back(), CQ::EventKind::DocumentDownloaded);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CQ::EventKind::DocumentDownloaded), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CQ::EventKind::DocumentDownloadFinished), 0);
    EXPECT_EQ(content(document)->getState().getFlags() & ~DocumentContent::Refreshed, PdfLocal | PdfOnServer);
    EXPECT_FLOAT_EQ(content(document)->getProgress(), 1.0F);
    EXPECT_EQ(contentOf(content(document)->getPdf().first), contentOf(dataPath("three-pages.pdf")));
    EXPECT_TRUE(files->isFileAvailable(m_imageFileID));
}

TEST_F(ContentTransferTest, AnImageWhoseDownloadFailedWithThePdfComesByItself)
{
    // The server holds the PDF and the field's image, the machine neither;
    // the storage is busy (503) at the image's first download. fetch()
    // brings the PDF, and the image comes afterwards by itself, without the
    // PDF downloaded again.
    auto document = documentWithPdf(true);
    ASSERT_TRUE(document);
    const ID pdf = content(document)->getPdfFileID();
    moveToServer(document);
    const auto files = FileManager::getInstance();
    fileServer().hold(m_imageFileID, storedBytes(m_imageFileID));
    files->releaseFile(m_imageFileID);
    const std::string imagePath = FileServer::storedPath(m_imageFileID);
    storage().setHandler(imagePath, [this, imagePath](const HttpTestRequest&) {
        storage().setHandler(imagePath, {});
        return HttpTestResponse::text(503, "busy");
    });

    ASSERT_TRUE(content(document)->fetch());

    EXPECT_TRUE(eventually([&] { return files->isFileAvailable(m_imageFileID); }));
    EXPECT_EQ(getsOf(imagePath), (std::vector<std::string>{"503", "200"}));
    EXPECT_EQ(getsOf(FileServer::storedPath(pdf)), std::vector<std::string>{"200"});
}

TEST_F(ContentTransferTest, AnOpenedDocumentFetchesTheFieldImagesItLacks)
{
    // The machine holds the PDF but not the field's image: fetch() answers
    // true at once (the PDF is local) and fetches the image alone, never the
    // PDF. An image the server holds arrives with FieldChanged; one it lacks
    // too is asked for once per fetch(), not again and again.
    struct Case
    {
        const char* name;
        bool serverHolds;
    };
    const Case cases[] = {{"the server holds the image", true}, {"the server lacks it too", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentWithPdf(true);
        ASSERT_TRUE(document);
        const auto files = FileManager::getInstance();
        const ID pdf = content(document)->getPdfFileID();
        fileServer().hold(pdf, storedBytes(pdf));
        if (c.serverHolds)
            fileServer().hold(m_imageFileID, storedBytes(m_imageFileID));
        files->releaseFile(m_imageFileID);
        ASSERT_FALSE(files->isFileAvailable(m_imageFileID));
        modelEvents().clear();
        const std::size_t asked = requestsOf(corequill::CQ_FILE_DOWNLOAD);

        EXPECT_TRUE(content(document)->fetch());
        if (c.serverHolds) {
            ASSERT_TRUE(eventually([&] {
                return files->isFileAvailable(m_imageFileID) && heardKind(CQ::EventKind::FieldChanged);
            }));
        } else {
            // The pass is joined once it has asked; opened again, the
            // document asks once more.
            const auto manager = CQ::DocumentManagerImpl::getInstance();
            ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_FILE_DOWNLOAD) >= asked + 1; }));
            manager->stopThreads(CQ::DocumentManagerImpl::ThreadRole::Transfer);
            EXPECT_EQ(requestsOf(corequill::CQ_FILE_DOWNLOAD), asked + 1);
            EXPECT_TRUE(content(document)->fetch());
            ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_FILE_DOWNLOAD) >= asked + 2; }));
            manager->stopThreads(CQ::DocumentManagerImpl::ThreadRole::Transfer);
            EXPECT_EQ(requestsOf(corequill::CQ_FILE_DOWNLOAD), asked + 2);
            EXPECT_FALSE(files->isFileAvailable(m_imageFileID));
        }
        EXPECT_TRUE(getsOf(FileServer::storedPath(pdf)).empty());
        EXPECT_FALSE(heardKind(CQ::EventKind::DocumentDownloaded));
        EXPECT_EQ(content(document)->getState().getFlags() & (PdfLocal | Running), PdfLocal);
    }
}

TEST_F(ContentTransferTest, ACutDownloadResumesWhereItStopped)
{
    // The first download is cut halfway (DocumentDownloadFinished with 9, nothing local); the
    // next fetch asks for the rest only and ends with the whole file.
    auto document = documentWithPdf();
    ASSERT_TRUE(document);
    const std::string bytes = moveToServer(document);
    const ID pdf = content(document)->getPdfFileID();
    FileStoragePeer::Behaviour cut;
    cut.cutNextAfter = bytes.size() / 2;
    storage().setBehaviour(FileServer::storedPath(pdf), cut);

    ASSERT_TRUE(content(document)->fetch());
    ASSERT_TRUE(eventually([&] { return !m_results->results().empty(); }));
    EXPECT_EQ(m_results->results(), std::vector<int>{9});
    EXPECT_EQ(content(document)->getState().getFlags() & (PdfLocal | Running), 0);

    ASSERT_TRUE(content(document)->fetch());
    ASSERT_TRUE(eventually([&] { return heardKind(CQ::EventKind::DocumentDownloaded); }));
    EXPECT_EQ(getsOf(FileServer::storedPath(pdf)), (std::vector<std::string>{"200", "206 range"}));
    EXPECT_EQ(storedBytes(pdf), bytes);
    EXPECT_EQ(contentOf(content(document)->getPdf().first), contentOf(dataPath("three-pages.pdf")));
    EXPECT_FLOAT_EQ(content(document)->getProgress(), 1.0F);
}

TEST_F(ContentTransferTest, AFailedDownloadTellsWhetherItWasStopped)
{
    // A download cancelled while the storage holds back the rest ends with
    // DocumentDownloadFinished and result 1; one whose file the storage lacks ends with 9. Either
    // way nothing is local and no transfer runs.
    struct Case
    {
        const char* name;
        bool cancel;
        int result;
    };
    const Case cases[] = {{"cancelled", true, 1}, {"missing at the storage", false, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentWithPdf();
        ASSERT_TRUE(document);
        const std::string bytes = moveToServer(document);
        const ID pdf = content(document)->getPdfFileID();
        if (c.cancel) {
            storage().setHandler(FileServer::storedPath(pdf), [bytes](const HttpTestRequest&) {
                HttpTestResponse response;
                response.body = bytes;
                response.ending = HttpTestResponse::Ending::Hold;
                response.bodyBytesSent = bytes.size() / 2;
                return response;
            });
        } else {
            storage().setHandler(FileServer::storedPath(pdf), [](const HttpTestRequest&) {
                return HttpTestResponse::text(404, "no such file");
            });
        }
        const std::size_t resultsBefore = m_results->results().size();

        ASSERT_TRUE(content(document)->fetch());
        if (c.cancel) {
            ASSERT_TRUE(eventually([&] { return content(document)->getProgress() > 0.0F; }));
            EXPECT_NE(content(document)->getState().getFlags() & DocumentContent::TransferRunning, 0);
            content(document)->cancel();
        }
        ASSERT_TRUE(eventually([&] { return m_results->results().size() > resultsBefore; }));
        EXPECT_EQ(m_results->results().back(), c.result);
        EXPECT_EQ(content(document)->getState().getFlags() & (PdfLocal | Running), 0);
        EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(pdf));
        storage().setHandler(FileServer::storedPath(pdf), {});
    }
}

TEST_F(ContentTransferTest, PushUploadsWhatTheServerLacksOnceApproved)
{
    // push() uploads the PDF and the field's image, each approved (FieldImageUploaded, then
    // DocumentUploaded); a PDF the server holds already is not sent (no event), also when this
    // device no longer stores it (an upload queued again after it went); a refused
    // approval fails the push with FieldImageUploadFailed and DocumentUploadFailed.
    struct Case
    {
        const char* name;
        bool serverHoldsPdf;
        int approvalCode;
        bool pushed;
        std::size_t puts;
        std::vector<int> events;
        bool pdfGoneHere = false;
    };
    const Case cases[] = {
        {"server lacks both",
         false,
         200,
         true,
         2,
         {CQ::EventKind::FieldImageUploaded, CQ::EventKind::DocumentUploaded}},
        {"server holds the PDF", true, 200, true, 0, {}},
        {"server holds the PDF, gone here", true, 200, true, 0, {}, true},
        {"approval refused",
         false,
         500,
         false,
         2,
         {CQ::EventKind::FieldImageUploadFailed, CQ::EventKind::DocumentUploadFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentWithPdf(true);
        ASSERT_TRUE(document);
        const ID pdf = content(document)->getPdfFileID();
        if (c.pdfGoneHere)
            (void)moveToServer(document);
        else if (c.serverHoldsPdf)
            fileServer().hold(pdf, storedBytes(pdf));
        fileServer().setApprovalCode(c.approvalCode);
        const std::size_t putsBefore = putCount();
        modelEvents().clear();

        EXPECT_EQ(content(document)->push(), c.pushed);
        EXPECT_EQ(putCount() - putsBefore, c.puts);
        EXPECT_EQ(heard({CQ::EventKind::DocumentUploaded, CQ::EventKind::DocumentUploadFailed,
                         CQ::EventKind::FieldImageUploaded, CQ::EventKind::FieldImageUploadFailed}),
                  c.events);
        EXPECT_EQ((content(document)->state().getFlags() & PdfOnServer) != 0, c.pushed);
        EXPECT_EQ(content(document)->state().getFlags() & Running, 0);
        if (c.pushed && c.puts > 0) {
            EXPECT_EQ(fileServer().uploaded(pdf), storedBytes(pdf));
            EXPECT_EQ(fileServer().uploaded(m_imageFileID), storedBytes(m_imageFileID));
            EXPECT_TRUE(fileServer().holds(m_imageFileID));
        }
    }
}

TEST_F(ContentTransferTest, CleaningKeepsTheEncryptedPdfWhileAnUploadFailed)
{
    // cleanFiles(3) drops the PDF and the image; while a content upload of
    // the document failed it removes only their plain copies, and the PDF
    // stays local.
    struct Case
    {
        const char* name;
        bool failedUpload;
    };
    const Case cases[] = {{"no failed event", false}, {"failed content upload", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentWithPdf(true);
        ASSERT_TRUE(document);
        const ID pdf = content(document)->getPdfFileID();
        if (c.failedUpload)
            addFailedRow(document->getID(), CQ::EventKind::DocumentUploaded);
        ASSERT_EQ(content(document)->hasErrors(), c.failedUpload);
        const std::string plain = content(document)->getPdf().first;
        ASSERT_FALSE(plain.empty());

        content(document)->cleanFiles(DocumentContentImpl::CleanPdf | DocumentContentImpl::CleanImages);
        const auto files = FileManager::getInstance();
        EXPECT_EQ(files->isFileAvailable(pdf), c.failedUpload);
        EXPECT_EQ(files->isFileAvailable(m_imageFileID), c.failedUpload);
        EXPECT_FALSE(std::ifstream(plain).good());
        EXPECT_EQ((content(document)->state().getFlags() & PdfLocal) != 0, c.failedUpload);
        EXPECT_FLOAT_EQ(content(document)->getProgress(), c.failedUpload ? 1.0F : 0.0F);
    }
}

TEST_F(ContentTransferTest, RestoreRepushesTheFailedUploadUnlessPending)
{
    // A cached document whose content upload failed: restore() pushes the
    // row again (the PDF reaches the server, the row goes, DocumentUploaded); with the
    // pending bit in its word nothing is pushed and the row stays.
    struct Case
    {
        const char* name;
        Document::State state;
        bool repushed;
    };
    const Case cases[] = {{"draft", Document::StateDraft, true},
                          {"pending", Document::StateSigning + Document::PendingFlag, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentWithPdf();
        ASSERT_TRUE(document);
        document->setState(c.state);
        ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        addFailedRow(document->getID(), CQ::EventKind::DocumentUploaded);
        const ID pdf = content(document)->getPdfFileID();
        modelEvents().clear();

        content(document)->restore();
        // The re-push runs on a manager thread, then on the pump's push
        // thread, whose completion announces DocumentUploaded after the pump
        // already looks idle: settled, not only drained, so that nothing of
        // this case is heard in the next.
        CQ::DocumentManagerImpl::getInstance()->stopThreads(CQ::DocumentManagerImpl::ThreadRole::Background);
        ASSERT_TRUE(settle());
        EXPECT_EQ(content(document)->hasErrors(), !c.repushed);
        EXPECT_EQ(fileServer().holds(pdf), c.repushed);
        EXPECT_EQ(heardKind(CQ::EventKind::DocumentUploaded), c.repushed);
    }
}

TEST_F(ContentTransferTest, ARepairThatFailsAgainSaysWhy)
{
    // A document whose content upload failed is repaired (Document::restore) while the file server
    // refuses the PDF: the upload fails again (DocumentUploadFailed), the row stays and the content
    // names the refusal. Repaired once the server takes the PDF: DocumentRestored, no reason left.
    auto document = documentWithPdf();
    ASSERT_TRUE(document);
    addFailedRow(document->getID(), CQ::EventKind::DocumentUploaded);
    const ID pdf = content(document)->getPdfFileID();
    storage().setHandler(FileServer::uploadPath(pdf), [](const CQ::Test::HttpTestRequest&) {
        return CQ::Test::HttpTestResponse::text(403, "not for you");
    });
    modelEvents().clear();

    document->restore();
    ASSERT_TRUE(CQ::Test::eventually([&] { return heardKind(CQ::EventKind::DocumentUploadFailed); }));
    EXPECT_TRUE(content(document)->hasErrors());
    EXPECT_EQ(content(document)->lastTransferFailure(), "the file server refused the transfer (HTTP 403)");

    // A restore asked while the last one still ends does nothing: asked until one runs.
    storage().setHandler(FileServer::uploadPath(pdf), {});
    EXPECT_TRUE(CQ::Test::eventually([&] {
        if (!heardKind(CQ::EventKind::DocumentRestored))
            document->restore();
        return heardKind(CQ::EventKind::DocumentRestored);
    }));
    EXPECT_FALSE(content(document)->hasErrors());
    EXPECT_EQ(content(document)->lastTransferFailure(), "");
}

} // namespace
