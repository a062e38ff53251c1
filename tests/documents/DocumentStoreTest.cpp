#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "files/manager/FileManager.h"
#include "records/AnnotationData.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/TempFolder.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::Color;
using CQ::DocumentContent;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::DocumentsStorage;
using CQ::Result;
using CQ::Test::DocumentFixture;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

std::string fileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A field of `kind` with values other than the kind's defaults.
AnnotationData field(std::int32_t kind, const PID& owner, double x)
{
    AnnotationData record(kind);
    record.id = ID::generate();
    record.rect = {x, 0.25, 0.125, 0.0625};
    record.owner = owner;
    switch (kind) {
    case AnnotationData::TypeText:
        record.text = "abc \xc3\xa9";
        record.fontName = "Font2-Bold";
        record.fontColor = Color::fromArgb(0xff102030);
        record.fontSize = 17;
        break;
    case AnnotationData::TypeDate:
        record.date = -5;
        record.fontName = "Font3-Italic";
        record.fontColor = Color::fromArgb(0x80405060);
        record.fontSize = 9;
        break;
    case AnnotationData::TypeCheckbox:
        record.state = AnnotationData::CheckboxChecked;
        break;
    default: // the image kinds
        record.fileID = ID::generate();
        break;
    }
    return record;
}

DocumentParticipant participant(const PID& id, std::int32_t role, std::int32_t status, std::int32_t priority,
                                std::uint32_t argb)
{
    DocumentParticipant record;
    record.id = id;
    record.role = role;
    record.status = status;
    record.priority = priority;
    record.color = Color::fromArgb(argb);
    return record;
}

class DocumentStoreTest : public DocumentFixture
{
protected:
    // A plain file with `text`, outside the file store.
    std::string sourceFile(const std::string& text)
    {
        const std::string path = m_files / ("source-" + std::to_string(m_fileCount++) + ".pdf");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A path where no file is.
    std::string missingFile() const { return m_files / "missing.pdf"; }

private:
    CQ::Test::TempFolder m_files;
    int m_fileCount = 0;
};

TEST_F(DocumentStoreTest, AWrittenDocumentLoadsBackEqual)
{
    // A document with a PDF-less content of two pages, fields of every kind
    // on both pages with owners of both kinds, an author, a signer by number,
    // an observer by e-mail with name fields, and sign order, written by
    // markDirty; a fresh load after the cache is emptied is another object
    // with the same records (the wrapped key is never stored).
    const auto document = newDocument(ID::generate());
    ASSERT_TRUE(document);
    document->setName("Lease \xe2\x80\x94 flat 3");
    document->setNote("Note");
    document->setShareID("share-1");
    document->setUpdateDate(4102444800); // past 2038
    document->setPreviewFileID(ID::generate());
    ASSERT_TRUE(document->syncEncryptionKeys());

    const auto content = document->getContentImpl();
    ASSERT_TRUE(content);
    CQ::DocumentContentData contentRecord = content->data();
    contentRecord.password = "pdf password";
    contentRecord.pageCount = 2;
    content->setData(contentRecord);
    const auto store = content->getAnnotationStoreImpl();
    ASSERT_TRUE(store);

    const PID me = PID::fromUser(UserID);
    const PID signer = PID::fromUser(1001);
    const PID observer = PID::fromEmail("observer@example.org");
    DocumentsStorage::AnnotationPages pages;
    for (std::int32_t kind = 1; kind <= 6; ++kind) {
        const AnnotationData record = field(kind, kind % 2 == 0 ? observer : me, 0.1 * kind);
        pages[static_cast<std::uint32_t>(kind % 2)].emplace(record.id, record);
    }
    const AnnotationData unowned = field(AnnotationData::TypeText, signer, 0.5);
    pages[1].emplace(unowned.id, unowned);
    store->installPageRecords(pages);
    store->setPageCount(2);

    CQ::DocumentParticipantManagerData people;
    people.author = participant(me, DocumentParticipant::RoleAuthor, 3, -1, 0xff336699);
    people.participants.push_back(participant(signer, DocumentParticipant::RoleSigner, 2, 100, 0xff112233));
    DocumentParticipant watcher =
        participant(observer, DocumentParticipant::RoleObserver, 1, 200, 0xfe445566);
    watcher.fields[DocumentParticipant::FirstNameField] = {ID::generate(), "Ada"};
    watcher.fields[DocumentParticipant::LastNameField] = {ID::generate(), "Lovelace"};
    people.participants.push_back(watcher);
    people.signOrder = true;
    document->getParticipantManagerImpl()->setData(people);

    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->markDirty(document), Result::Ok);
    const DocumentsStorage::Records saved = document->records();
    EXPECT_EQ(saved.annotations, pages);
    EXPECT_EQ(saved.participants, people);

    manager->reset();
    std::shared_ptr<DocumentImpl> loaded;
    ASSERT_EQ(manager->getDocumentImpl(document->getID(), loaded), Result::Ok);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded, document);
    DocumentsStorage::Records expected = saved;
    expected.document.wrappedKey.clear();
    EXPECT_EQ(loaded->records(), expected);
    EXPECT_EQ(loaded->getContentImpl()->getAnnotationStoreImpl()->getPageCount(), 2u);
    EXPECT_EQ(loaded->getContent()->getPageCount(), 2);
    // The loaded key pair agrees again through the user's keys.
    EXPECT_TRUE(loaded->syncEncryptionKeys());
    EXPECT_EQ(loaded->getEncryptionKey(), document->getEncryptionKey());
}

TEST_F(DocumentStoreTest, RecordsThatCannotBeInstalledGiveNoDocument)
{
    // Stored records holding a field kind outside 1 to 6 build no document
    // (the cache then answers that loading failed).
    const auto document = newDocument();
    ASSERT_TRUE(document);
    for (const std::int32_t kind : {0, 7}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        DocumentsStorage::Records records = document->records();
        // Set in place: a record of an unknown kind cannot be copied.
        AnnotationData& unknown = records.annotations[0][ID::generate()];
        unknown.type = kind;
        EXPECT_FALSE(DocumentImpl::fromRecords(records));
    }

    DocumentsStorage::Records records = document->records();
    records.annotations.clear();
    const auto rebuilt = DocumentImpl::fromRecords(records);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->records(), document->records());
}

TEST_F(DocumentStoreTest, SettingTheContentRecordRefreshesItsState)
{
    // Setting the content's record checks the file store for its PDF: no
    // PDF leaves the state untouched, an unknown one marks it refreshed, a
    // stored one refreshed and local.
    const auto document = newDocument();
    ASSERT_TRUE(document);
    ID stored;
    ASSERT_EQ(CQ::FileManager::getInstance()->addFile(sourceFile("%PDF-1.4 stored"),
                                                      document->getEncryptionKey(), stored),
              0);
    struct Case
    {
        const char* scenario;
        ID pdf;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {"no PDF", ID(), 0},
        {"a PDF the file store lacks", ID::generate(), DocumentContent::Refreshed},
        {"a PDF in the file store", stored, DocumentContent::Refreshed | DocumentContent::PdfLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto fresh = newDocument();
        ASSERT_TRUE(fresh);
        const auto content = fresh->getContentImpl();
        CQ::DocumentContentData record = content->data();
        record.pdfFileID = c.pdf;
        content->setData(record);
        EXPECT_EQ(content->state().getFlags(), c.flags);
        EXPECT_EQ(content->isPdfLocal(), (c.flags & DocumentContent::PdfLocal) != 0);
        EXPECT_EQ(content->getPdfFileID(), c.pdf);
        EXPECT_FALSE(content->push());
    }
}

TEST_F(DocumentStoreTest, ServerDataWithAnotherPdfIsNotLocal)
{
    // A content whose PDF was stored locally, then server data naming
    // another PDF the file store lacks: the content's PDF is not local any
    // more. Server data keeping the same local PDF keeps it local.
    const auto document = newDocument();
    ASSERT_TRUE(document);
    const auto content = document->getContentImpl();
    ASSERT_EQ(content->setPdf(sourceFile("%PDF-1.4 local"), ""), Result::Ok);
    ASSERT_TRUE(content->isPdfLocal());

    CQ::DocumentContentData record = content->data();
    record.pageCount = 3;
    content->setData(record);
    EXPECT_TRUE(content->isPdfLocal());

    record.pdfFileID = ID::generate();
    content->setData(record);
    EXPECT_EQ(content->getPdfFileID(), record.pdfFileID);
    EXPECT_FALSE(content->isPdfLocal());
    EXPECT_EQ(content->state().getFlags(), DocumentContent::Refreshed);
}

TEST_F(DocumentStoreTest, SettingThePdfStoresItEncryptedUnderANewFile)
{
    // The document's setPdf for each outcome of the file store: a readable
    // PDF is stored and opens again to the same bytes with its password;
    // an unreadable one answers 4; with the file store down the answer is
    // 9, or 8 when the document already has its PDF locally.
    struct Case
    {
        const char* scenario;
        bool existingPdf;
        bool missingSource;
        bool storeDown;
        Result expected;
    };
    const Case cases[] = {
        {"readable PDF", false, false, false, Result::Ok},
        {"missing source file", false, true, false, Result::Unavailable},
        {"file store down, no PDF yet", false, false, true, Result::Rejected},
        {"file store down, PDF already local", true, false, true, Result::NoChange},
    };
    const std::string bytes = "%PDF-1.4\n1 0 obj <<>> endobj\n";
    const auto files = CQ::FileManager::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        files->setRootPath(kernel().config().dataFolder);
        ASSERT_TRUE(files->isReady());
        const auto document = newDocument();
        ASSERT_TRUE(document);
        const auto content = document->getContentImpl();
        ID earlier;
        if (c.existingPdf) {
            ASSERT_EQ(document->setPdf(sourceFile("%PDF earlier"), ""), Result::Ok);
            earlier = content->getPdfFileID();
        }
        if (c.storeDown)
            files->reset();
        const std::string source = c.missingSource ? missingFile() : sourceFile(bytes);

        EXPECT_EQ(document->setPdf(source, "secret"), c.expected);
        if (c.expected == Result::Ok) {
            EXPECT_FALSE(content->getPdfFileID().isZero());
            EXPECT_NE(content->state().getFlags() & DocumentContent::PdfLocal, 0);
            EXPECT_EQ(content->progress(), 1.0F);
            const auto [path, password] = content->getPdf();
            EXPECT_EQ(password, "secret");
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(fileContent(path), bytes);
        } else {
            EXPECT_EQ(content->getPdfFileID(), earlier);
            EXPECT_EQ(content->getPdf().second, "");
        }
    }
}

TEST_F(DocumentStoreTest, ContentErrorsAreFailedCreationOrUploadRowsOfItsDocument)
{
    // Rows in the events queue and what the content's and the document's
    // hasErrors make of them: the content counts only failed DocumentAdded and DocumentUploaded rows
    // of its own document, the document any row of its own.
    constexpr std::int32_t Failed = CQ::EventsStorage::FailedMark;
    struct Case
    {
        const char* scenario;
        std::int32_t kind;
        bool ownDocument;
        bool contentErrors;
        bool documentErrors;
    };
    const Case cases[] = {
        {"no rows", 0, true, false, false},
        {"queued creation", CQ::EventKind::DocumentAdded, true, false, true},
        {"failed creation", CQ::EventKind::DocumentAdded + Failed, true, true, true},
        {"failed upload", CQ::EventKind::DocumentUploaded + Failed, true, true, true},
        {"failed field change", CQ::EventKind::DocumentPropertiesChanged + Failed, true, false, true},
        {"failed upload of another document", CQ::EventKind::DocumentUploaded + Failed, false, false, false},
    };
    const auto document = newDocument();
    ASSERT_TRUE(document);
    const auto content = document->getContentImpl();
    const auto events = CQ::Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(events);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        clearEvents();
        if (c.kind != 0) {
            const ID documentID = c.ownDocument ? document->getID() : ID::generate();
            ASSERT_NE(events->insertEvent({{0, c.kind}, documentID, "null"}), 0);
        }
        EXPECT_EQ(content->hasErrors(), c.contentErrors);
        EXPECT_EQ(content->hasFailedRows(), c.contentErrors);
        EXPECT_EQ(document->hasErrors(), c.documentErrors);
    }

    // A closed storage knows of no failed row.
    clearEvents();
    ASSERT_NE(events->insertEvent({{0, CQ::EventKind::DocumentUploaded + Failed}, document->getID(), "null"}),
              0);
    ASSERT_TRUE(content->hasErrors());
    CQ::Storage::getInstance()->close();
    EXPECT_FALSE(content->hasErrors());
    EXPECT_FALSE(document->hasErrors());
}

} // namespace
