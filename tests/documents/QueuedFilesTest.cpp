#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/FileGC.h"
#include "files/manager/FileManager.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/LogCapture.h"
#include "support/ModelServerFixture.h"
#include "support/RawDatabase.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::AnnotationStoreData;
using CQ::DocumentContentImpl;
using CQ::DocumentImpl;
using CQ::DocumentParticipant;
using CQ::EventsStorage;
using CQ::FileManager;
using CQ::Result;
using ID = CQ::Object::ID;

// Files the events queue still needs: what cleaning keeps, and what an
// upload does when its file has gone.
class QueuedFilesTest : public CQ::Test::ModelServerFixture
{
protected:
    // A cached draft with the three-page PDF and a signature field whose
    // image is stored here; nothing of it is known to the server or queued.
    std::shared_ptr<DocumentImpl> documentWithImage()
    {
        auto document = newDocument();
        EXPECT_TRUE(document);
        if (!document)
            return {};
        EXPECT_EQ(document->setPdf(dataPath("three-pages.pdf"), ""), Result::Ok);
        const std::string source = kernel().folder() / "signature.png";
        std::ofstream(source, std::ios::binary) << "\x89PNG the signature";
        EXPECT_EQ(FileManager::getInstance()->addFile(source, document->getEncryptionKey(), m_imageID), 0);
        const auto field = AnnotationImpl::createByType(AnnotationData::TypeSignature, document);
        AnnotationData data = field->data();
        data.fileID = m_imageID;
        data.owner = DocumentParticipant::ID::fromUser(UserID);
        field->setData(data);
        AnnotationStoreData pages;
        pages[0][field->getID()] = field;
        document->getContentImpl()->getAnnotationStoreImpl()->setData(std::move(pages));
        EXPECT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        return document;
    }

    static std::shared_ptr<EventsStorage> events() { return CQ::Storage::getInstance()->eventsStorage(); }

    // Stores one row of `kind` (a file event for FileUploaded, else a document
    // event), marked as failed when asked.
    static void addRow(const ID& documentID, int kind, const ID& fileID, bool failed)
    {
        const auto queue = events();
        ASSERT_TRUE(queue);
        std::int64_t row = 0;
        if (kind == CQ::EventKind::FileUploaded)
            row = queue->addEvent(CQ::FileEventImpl({0, kind}, fileID, documentID));
        else
            row = queue->addEvent(
                CQ::DocumentEventImpl({0, kind}, documentID, DocumentParticipant::ID::fromUser(UserID)));
        ASSERT_NE(row, 0);
        if (failed) {
            ASSERT_EQ(queue->markEvent(row), Result::Ok);
        }
    }

    ID m_imageID;
};

TEST_F(QueuedFilesTest, CleaningKeepsWhatQueuedRowsNeed)
{
    // Log-out's cleaning (PDF and images) releases a file only when no
    // queued or failed row of the document still needs it: an upload of the
    // image (FileUploaded) keeps the image, the creation and content rows (DocumentAdded, DocumentUploaded)
    // keep the PDF and the images they upload.
    struct Case
    {
        const char* name;
        int kind; // 0: no row
        bool failed;
        bool pdfKept;
        bool imageKept;
    };
    const Case cases[] = {
        {"nothing queued", 0, false, false, false},
        {"image upload queued", CQ::EventKind::FileUploaded, false, false, true},
        {"image upload failed", CQ::EventKind::FileUploaded, true, false, true},
        {"creation queued", CQ::EventKind::DocumentAdded, false, true, true},
        {"content upload queued", CQ::EventKind::DocumentUploaded, false, true, true},
        {"read mark queued", CQ::EventKind::DocumentRead, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = documentWithImage();
        ASSERT_TRUE(document);
        const auto content = document->getContentImpl();
        const ID pdf = content->getPdfFileID();
        if (c.kind != 0)
            addRow(document->getID(), c.kind, m_imageID, c.failed);

        content->cleanFiles(DocumentContentImpl::CleanPdf | DocumentContentImpl::CleanImages);

        const auto files = FileManager::getInstance();
        EXPECT_EQ(files->isFileAvailable(pdf), c.pdfKept);
        EXPECT_EQ(files->isFileAvailable(m_imageID), c.imageKept);
        ASSERT_EQ(events()->trim(0), Result::Ok);
    }
}

TEST_F(QueuedFilesTest, TheUndoHistoryKeepsAnImageWhoseUploadWaits)
{
    // The undo history's guard of an image gives the file back when its step
    // goes, unless an upload of that image (FileUploaded, queued or failed) still
    // waits: that file stays, and the upload finds it.
    struct Case
    {
        const char* name;
        bool queued;
        bool failed;
        bool kept;
    };
    const Case cases[] = {
        {"nothing queued", false, false, false},
        {"upload queued", true, false, true},
        {"upload failed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = documentWithImage();
        ASSERT_TRUE(document);
        if (c.queued)
            addRow(document->getID(), CQ::EventKind::FileUploaded, m_imageID, c.failed);

        {
            const CQ::FileGC guard(document->getID(), m_imageID);
        }

        EXPECT_EQ(FileManager::getInstance()->isFileAvailable(m_imageID), c.kept);
        EXPECT_EQ(log.count("file " + m_imageID.toString() + " kept"), c.kept ? 1 : 0) << log.text();
        ASSERT_TRUE(drain());
        ASSERT_EQ(events()->trim(0), Result::Ok);
    }
}

// A queued image upload whose file is stored neither here nor on the server
// can never be delivered: the row is dropped, with one log line naming the
// file, and its document is announced with DocumentUploadFailed; the
// document's later row (its read mark) goes in the same pass. When the
// server cannot tell whether it holds the file (it fails), the row stays,
// marked as failed, and the read mark waits behind it.
TEST_F(QueuedFilesTest, AnUploadWhoseFileIsLostEverywhereIsDropped)
{
    struct Case
    {
        const char* name;
        bool serverAnswers; // the file check and the download address are answered
    };
    for (const Case c :
         {Case{"the server does not hold the file", true}, Case{"the server cannot tell", false}}) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const auto document = documentWithImage();
        ASSERT_TRUE(document);
        ASSERT_TRUE(drain());
        ASSERT_EQ(events()->trim(0), Result::Ok);
        modelEvents().clear();
        if (!c.serverAnswers) {
            for (const auto type : {corequill::CQ_FILE_CHECK, corequill::CQ_FILE_DOWNLOAD})
                peer().setHandler(type, [](const CQ::Test::ProtocolPeer::Request& request) {
                    return CQ::Test::ProtocolPeer::Action::send(
                        CQ::Test::ProtocolPeer::replyTo(request, 500));
                });
        }
        const ID missing = ID::generate();
        addRow(document->getID(), CQ::EventKind::FileUploaded, missing, false);
        addRow(document->getID(), CQ::EventKind::DocumentRead, ID(), false);
        const std::size_t reads = requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ);

        pump()->pushAll();
        ASSERT_TRUE(drain());

        const auto rows = events()->getEventRows(EventsStorage::Request::allEvents());
        const std::vector<int> heard = modelEvents().received();
        EXPECT_NE(std::find(heard.begin(), heard.end(), CQ::EventKind::DocumentUploadFailed), heard.end());
        EXPECT_EQ(std::find(heard.begin(), heard.end(), CQ::EventKind::DocumentUploaded), heard.end());
        if (c.serverAnswers) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ), reads + 1);
            EXPECT_EQ(log.count("file " + missing.toString() + " of document " +
                                document->getID().toString() + " is stored neither here nor on the server"),
                      1)
                << log.text();
        } else {
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(events()
                          ->getEventRows(EventsStorage::Request::byEventType(EventsStorage::FailedMark +
                                                                             CQ::EventKind::FileUploaded))
                          .size(),
                      1u);
            EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ), reads);
            EXPECT_EQ(log.count(missing.toString() + " of document " + document->getID().toString() +
                                " is missing"),
                      1)
                << log.text();
            fileServer().install(peer());
        }
        ASSERT_EQ(events()->trim(0), Result::Ok);
    }
}

// An upload whose file the file store cannot read (its table unreadable
// here) while the server does not hold the file: the row stays, failed, as
// the file may well be here; it is never dropped as lost.
TEST_F(QueuedFilesTest, AnUploadTheFileStoreCannotTellAboutStays)
{
    CQ::Test::LogCapture log;
    const auto document = documentWithImage();
    ASSERT_TRUE(document);
    ASSERT_TRUE(drain());
    ASSERT_EQ(events()->trim(0), Result::Ok);
    ASSERT_FALSE(fileServer().holds(m_imageID));
    const std::string files = kernel().config().dataFolder + "/db/f";
    CQ::Test::RawDatabase(files).exec("ALTER TABLE Files RENAME TO FilesAway");
    addRow(document->getID(), CQ::EventKind::FileUploaded, m_imageID, false);

    pump()->pushAll();
    ASSERT_TRUE(drain());

    EXPECT_EQ(events()
                  ->getEventRows(EventsStorage::Request::byEventType(EventsStorage::FailedMark +
                                                                     CQ::EventKind::FileUploaded))
                  .size(),
              1u);
    EXPECT_EQ(log.count("is stored neither here nor on the server"), 0) << log.text();
    EXPECT_EQ(log.count("upload of file " + m_imageID.toString() + " of document " +
                        document->getID().toString() + " kept: the file store could not tell"),
              1)
        << log.text();
    CQ::Test::RawDatabase(files).exec("ALTER TABLE FilesAway RENAME TO Files");
    EXPECT_TRUE(FileManager::getInstance()->isFileAvailable(m_imageID));
    ASSERT_EQ(events()->trim(0), Result::Ok);
}

} // namespace
