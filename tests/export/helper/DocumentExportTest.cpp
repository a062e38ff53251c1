#include "documents/AnnotationStoreImpl.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/SignatureAnnotation.h"
#include "export/PdfExporter.h"
#include "export/helper/DocumentExportJob.h"
#include "export/helper/PDFExportHelperImpl.h"
#include "records/AnnotationData.h"
#include "support/LogCapture.h"
#include "support/ModelServerFixture.h"
#include "support/PageRaster.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"
#include "support/TestPng.h"
#include "support/TestTime.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using CQ::AnnotationData;
using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::ExportJob;
using CQ::PDFExportHelperImpl;
namespace ExportModule = CQ::ExportModule;
namespace ExportStatus = CQ::ExportStatus;
namespace SharedModule = CQ::SharedModule;
using CQ::Result;
using CQ::Test::Rgb;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

const PID Author = PID::fromUser(42);
const PID Red = PID::fromEmail("red@x");
const PID Nobody = PID::fromEmail("nobody@x");

// The three empty text fields of page 0 and how poppler shows each owner's
// highlight box.
struct OwnedBox
{
    const char* name;
    PID owner;
    CQ::Rect rect;
    Rgb colour;
};
const OwnedBox OwnedBoxes[] = {
    {"author", Author, {0.1, 0.1, 0.3, 0.05}, {191, 213, 240}},
    {"red participant", Red, {0.1, 0.3, 0.3, 0.05}, {250, 190, 172}},
    {"owner without record", Nobody, {0.1, 0.5, 0.3, 0.05}, {222, 222, 222}},
};

bool exists(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

// Every pixel of the field's box, 2 px inside, is near `colour`.
void expectBoxColour(const CQ::Test::PageRaster& raster, const CQ::Rect& rect, Rgb colour)
{
    const int left = static_cast<int>(rect.x * raster.width()) + 2;
    const int right = static_cast<int>((rect.x + rect.width) * raster.width()) - 2;
    const int top = static_cast<int>(rect.y * raster.height()) + 2;
    const int bottom = static_cast<int>((rect.y + rect.height) * raster.height()) - 2;
    int wrong = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (!CQ::Test::nearColour(raster.at(x, y), colour, 6))
                ++wrong;
        }
    }
    const Rgb centre = raster.at((left + right) / 2, (top + bottom) / 2);
    EXPECT_EQ(wrong, 0) << "centre " << centre.red << "," << centre.green << "," << centre.blue;
}

// The pages of a PDF that opens without a password; -1 when it does not.
int pageCountOf(const std::string& path)
{
    const auto shown = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--show-npages", path});
    return shown && shown->exitCode == 0 ? std::stoi(shown->output) : -1;
}

// Callback calls, with a wait on their number.
class DocumentExportLog
{
public:
    PDFExportHelperImpl::Callback callback()
    {
        return [this](bool ok, const std::string& target) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.emplace_back(ok, target);
            m_changed.notify_all();
        };
    }

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, CQ::Test::scaled(120s), [&] { return m_calls.size() >= count; });
    }

    std::vector<std::pair<bool, std::string>> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<bool, std::string>> m_calls;
};

// Runs the export as the preview provider: on the manager's worker, inside
// a save.
class ExportingProvider : public CQ::DocumentPreviewProvider
{
public:
    ExportingProvider(PDFExportHelperImpl& helper, std::string target)
        : m_helper(helper)
        , m_target(std::move(target))
    {}

    std::string makePreviewFile(const std::shared_ptr<Document>& document) override
    {
        called = true;
        status = m_helper.exportDocument(document, m_target, 0, 1, true);
        return {};
    }

    bool called = false;
    int status = 99;

private:
    PDFExportHelperImpl& m_helper;
    const std::string m_target;
};

// A locked three-page draft of the user with a red participant; page 0
// holds OwnedBoxes' empty texts, page 1 a ticked box, page 2 a signature
// whose image is local.
class DocumentExportTest : public CQ::Test::ModelServerFixture
{
protected:
    void SetUp() override
    {
        ModelServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_files.valid());
        ASSERT_EQ(::mkdir(work().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((m_files / "out").c_str(), 0700), 0);

        ASSERT_EQ(DocumentManager::getInstance()->createDocument(
                      CQ::PDF{dataPath("three-pages-locked.pdf"), LockedPassword}, 3, {}, m_id),
                  Result::Ok);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(m_id, m_document), Result::Ok);

        const auto people = m_document->getParticipantManagerImpl();
        auto record = people->data();
        DocumentParticipant red;
        red.id = Red;
        red.role = DocumentParticipant::RoleSigner;
        red.status = DocumentParticipant::StatusUnread;
        red.color = CQ::Color{255, 0, 0, 255};
        record.participants.push_back(red);
        people->setData(record);

        const auto store = m_document->getContentImpl()->getAnnotationStoreImpl();
        ID fieldID;
        for (const OwnedBox& box : OwnedBoxes)
            ASSERT_EQ(store->createAnnotation(AnnotationData::TypeText, 0, box.owner, box.rect, fieldID),
                      Result::Ok);

        ASSERT_EQ(
            store->createAnnotation(AnnotationData::TypeCheckbox, 1, Author, {0.3, 0.3, 0.1, 0.1}, fieldID),
            Result::Ok);
        std::shared_ptr<CQ::Annotation> field;
        ASSERT_EQ(store->getAnnotation(fieldID, field), Result::Ok);
        const auto box = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(field);
        ASSERT_TRUE(box);
        ASSERT_EQ(box->setState(CQ::CheckboxAnnotation::Checked), Result::Ok);

        m_png = CQ::Test::makeTestPng({200, 80, 8, true});
        ASSERT_TRUE(CQ::Test::writeFile(m_files / "sig.png", m_png));
        ASSERT_EQ(
            store->createAnnotation(AnnotationData::TypeSignature, 2, Author, {0.1, 0.7, 0.2, 0.1}, fieldID),
            Result::Ok);
        ASSERT_EQ(store->getAnnotation(fieldID, field), Result::Ok);
        const auto signature = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field);
        ASSERT_TRUE(signature);
        ASSERT_EQ(signature->setImage(m_files / "sig.png"), Result::Ok);
    }

    void TearDown() override
    {
        if (m_helper)
            m_helper->shutdown();
        m_document.reset();
        ModelServerFixture::TearDown();
    }

    PDFExportHelperImpl& helper()
    {
        if (!m_helper)
            m_helper = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles());
        return *m_helper;
    }

    std::string work() const { return m_files / "work"; }
    std::string out(const std::string& name) const { return m_files / ("out/" + name); }

    CQ::Test::TempFolder m_files;
    ID m_id;
    std::shared_ptr<DocumentImpl> m_document;
    std::string m_png;
    std::shared_ptr<PDFExportHelperImpl> m_helper;
};

TEST_F(DocumentExportTest, JobCopiesTheFieldsOfItsRange)
{
    // The job of each range holds the plain PDF with its password, the
    // content's page count, the participants, and the fields of the pages
    // in the range only: the three owners' texts on page 0, the ticked box
    // on page 1, and the signature on page 2 with its local image. An
    // empty range copies no field.
    struct Case
    {
        std::uint32_t first;
        std::uint32_t end;
        std::map<std::uint32_t, std::size_t> fieldsByPage;
    };
    const Case cases[] = {
        {0, 0, {{0, 3}, {1, 1}, {2, 1}}},  {0, 1, {{0, 3}}}, {1, 3, {{1, 1}, {2, 1}}},
        {0, 99, {{0, 3}, {1, 1}, {2, 1}}}, {2, 1, {}},       {3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.end));
        const ExportJob job = CQ::makeDocumentExportJob(*m_document, out("t.pdf"), c.first, c.end, true);
        EXPECT_EQ(job.targetPath, out("t.pdf"));
        EXPECT_EQ(job.firstPage, c.first);
        EXPECT_EQ(job.endPage, c.end);
        EXPECT_TRUE(job.highlight);
        EXPECT_TRUE(exists(job.sourcePath)) << job.sourcePath;
        EXPECT_EQ(job.sourcePassword, LockedPassword);
        EXPECT_EQ(job.contentPageCount, 3);
        EXPECT_EQ(job.participants, m_document->getParticipantManagerImpl()->data());
        ASSERT_EQ(job.participants.participants.size(), 1u);

        std::map<std::uint32_t, std::size_t> counts;
        for (const auto& [page, fields] : job.fieldsByPage)
            counts[page] = fields.size();
        EXPECT_EQ(counts, c.fieldsByPage);

        if (const auto page = job.fieldsByPage.find(0); page != job.fieldsByPage.end()) {
            std::set<std::string> owners;
            for (const auto& field : page->second) {
                EXPECT_EQ(field.data.type, AnnotationData::TypeText);
                EXPECT_TRUE(field.isEmpty());
                owners.insert(field.data.owner.userID ? "author" : field.data.owner.email);
            }
            EXPECT_EQ(owners, (std::set<std::string>{"author", "red@x", "nobody@x"}));
        }
        if (const auto page = job.fieldsByPage.find(1); page != job.fieldsByPage.end()) {
            EXPECT_EQ(page->second.at(0).data.state, AnnotationData::CheckboxChecked);
        }
        if (const auto page = job.fieldsByPage.find(2); page != job.fieldsByPage.end()) {
            const auto& signature = page->second.at(0);
            EXPECT_FALSE(signature.isEmpty());
            EXPECT_EQ(CQ::Test::readFile(signature.imagePath), m_png) << signature.imagePath;
        }
    }
}

TEST_F(DocumentExportTest, PreviewExportDrawsEachOwnersBox)
{
    // The preview's export (first page, highlighted) of the locked document
    // gives one page that opens without a password, with each empty field's
    // box in its owner's colour: the author's blue, the red participant's
    // light red, grey for an owner without a record.
    const std::string target = out("preview.pdf");
    ASSERT_EQ(helper().exportDocument(m_document, target, 0, 1, true), 0);
    EXPECT_EQ(pageCountOf(target), 1);
    const auto raster = CQ::Test::rasterizePdf(target);
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->width(), 595);
    ASSERT_EQ(raster->height(), 842);
    for (const OwnedBox& box : OwnedBoxes) {
        SCOPED_TRACE(box.name);
        expectBoxColour(*raster, box.rect, box.colour);
    }
}

TEST_F(DocumentExportTest, ExportByIdentifierCallsBackOnce)
{
    // The asynchronous export asks the document manager for the document:
    // a known one is exported whole and calls back (true, target) once; an
    // unknown one calls back (false, target) once and writes nothing.
    struct Case
    {
        const char* name;
        bool known;
    };
    for (const Case& c : {Case{"known", true}, Case{"unknown", false}}) {
        SCOPED_TRACE(c.name);
        const std::string target = out(std::string(c.name) + ".pdf");
        auto exporter = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles());
        DocumentExportLog log;
        exporter->exportDocument(c.known ? m_id : ID::generate(), target, log.callback(), 0, 0, false);
        ASSERT_TRUE(log.waitFor(1));
        // Joins the export's thread: a second call would show below.
        exporter->shutdown();

        const std::vector<std::pair<bool, std::string>> expected{{c.known, target}};
        EXPECT_EQ(log.calls(), expected);
        EXPECT_EQ(exists(target), c.known);
        if (c.known) {
            EXPECT_EQ(pageCountOf(target), 3);
        }
    }
}

TEST_F(DocumentExportTest, ExportInsideSaveRunsOnTheWorker)
{
    // The preview provider exports the document while the manager's worker
    // saves it: the export only reads the model, so the save succeeds and
    // the export writes its page.
    const std::string target = out("saved.pdf");
    ExportingProvider provider(helper(), target);
    ASSERT_EQ(DocumentManager::getInstance()->saveDocument(m_document, provider), Result::Ok);
    EXPECT_TRUE(provider.called);
    EXPECT_EQ(provider.status, 0);
    EXPECT_EQ(pageCountOf(target), 1);
}

TEST_F(DocumentExportTest, PdfWorkComesFromTheModuleOrFailsSayingSo)
{
    // The PDF work comes from the export module, found here in the build
    // tree, and its log lines reach the kernel's log.
    {
        CQ::Test::LogCapture log;
        EXPECT_EQ(helper().moduleFailure(), "");
        EXPECT_EQ(helper().exportDocument(m_document, out("beyond.pdf"), 7, 8, false), ExportStatus::Refused);
        EXPECT_EQ(log.count("WARNING [export] export refused"), 1) << log.text();
    }

    // Without it (missing, or of another build), every export answers
    // Unavailable and writes nothing, the user's words name the module, and
    // the log holds the loader's reason once.
    struct Case
    {
        const char* name;
        SharedModule::Module module;
        const char* reason;
    };
    const Case cases[] = {
        {"missing",
         {"libcq_no_such_export.so", ExportModule::Module.entry, ExportModule::Module.version},
         "cannot open shared object file"},
        {"another build",
         {ExportModule::Module.file, ExportModule::Module.entry, ExportModule::Module.version + 1},
         "is of another build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        auto exporter = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles(), c.module);
        const std::string target = out(std::string(c.name) + ".pdf");
        EXPECT_EQ(exporter->exportDocument(m_document, target, 0, 0, false), ExportStatus::Unavailable);
        DocumentExportLog calls;
        exporter->exportDocument(m_id, target, calls.callback(), 0, 0, false);
        ASSERT_TRUE(calls.waitFor(1));
        exporter->shutdown();
        const std::vector<std::pair<bool, std::string>> expected{{false, target}};
        EXPECT_EQ(calls.calls(), expected);
        EXPECT_FALSE(exists(target));
        unsigned pages = 0;
        EXPECT_EQ(exporter->getPageCount(dataPath("three-pages-locked.pdf"), pages, LockedPassword),
                  ExportStatus::Unavailable);

        EXPECT_EQ(exporter->moduleFailure(),
                  std::string("the program's PDF export part (") + c.module.file + ") could not be loaded");
        EXPECT_EQ(log.count(c.reason), 1) << log.text();
        EXPECT_EQ(log.count("ERROR [modules]"), 1) << log.text();
    }
}

} // namespace
