#include "export/PdfExporter.h"

#include "export/FieldPages.h"
#include "export/PdfFileTools.h"
#include "foundation/FileSystem.h"
#include "support/ExportSources.h"
#include "support/ForkedChild.h"
#include "support/LogCapture.h"
#include "support/PageRaster.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"
#include "support/TestPng.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using CQ::AnnotationData;
using CQ::ExportField;
using CQ::ExportJob;
using CQ::PdfExporter;
using CQ::Test::PageRaster;
using CQ::Test::Rgb;
using CQ::Test::TestPdfEncryption;
using PID = CQ::DocumentParticipant::ID;

namespace Status = CQ::ExportStatus;

const PID Author = PID::fromUser(42);
constexpr Rgb AuthorBlueOnScreen{191, 213, 240};
constexpr Rgb NobodyGreyOnScreen{222, 222, 222};
constexpr Rgb SourceGrey{204, 204, 204};
constexpr Rgb Red{255, 0, 0};
constexpr CQ::Rect TickRect{0.3, 0.3, 0.1, 0.1};
constexpr CQ::Rect EmptyTextRect{0.6, 0.6, 0.2, 0.05};
constexpr CQ::Rect SignatureRect{0.1, 0.7, 0.2, 0.1};

// The five effective boxes (media, crop, bleed, trim, art) and /Rotate of a
// page, as a reader sees them.
struct PageShape
{
    std::array<double, 20> boxes{};
    long long rotate = 0;
};

std::vector<PageShape> readPages(const std::string& path, const std::string& password)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str(), password.c_str());
    pdf.pushInheritedAttributesToPage();
    std::vector<PageShape> shapes;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        PageShape shape;
        const QPDFObjectHandle::Rectangle boxes[] = {
            page.getMediaBox().getArrayAsRectangle(), page.getCropBox().getArrayAsRectangle(),
            page.getBleedBox().getArrayAsRectangle(), page.getTrimBox().getArrayAsRectangle(),
            page.getArtBox().getArrayAsRectangle()};
        for (int i = 0; i < 5; ++i) {
            shape.boxes[4 * i] = boxes[i].llx;
            shape.boxes[4 * i + 1] = boxes[i].lly;
            shape.boxes[4 * i + 2] = boxes[i].urx;
            shape.boxes[4 * i + 3] = boxes[i].ury;
        }
        auto rotate = page.getAttribute("/Rotate", false);
        shape.rotate = rotate.isInteger() ? rotate.getIntValue() : 0;
        shapes.push_back(shape);
    }
    return shapes;
}

void expectSameShape(const PageShape& actual, const PageShape& expected)
{
    for (std::size_t i = 0; i < actual.boxes.size(); ++i)
        EXPECT_NEAR(actual.boxes[i], expected.boxes[i], 1e-9) << "box value " << i;
    EXPECT_EQ(actual.rotate, expected.rotate);
}

std::set<std::string> listFolder(const std::string& path)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

// The file at `path` holds exactly `bytes`.
bool holds(const std::string& path, const std::string& bytes)
{
    const auto content = CQ::Test::readFile(path);
    return content && *content == bytes;
}

ExportField makeField(std::int32_t type, CQ::Rect rect, const PID& owner = Author)
{
    ExportField field;
    field.data = AnnotationData(type);
    field.data.id = CQ::Object::ID(1, 2, 3, static_cast<std::uint32_t>(type));
    field.data.rect = rect;
    field.data.owner = owner;
    return field;
}

ExportField tickedBox(CQ::Rect rect = TickRect)
{
    ExportField field = makeField(AnnotationData::TypeCheckbox, rect);
    field.data.state = AnnotationData::CheckboxChecked;
    return field;
}

// A signature whose image is on this machine at `imagePath` ("" when not).
ExportField signature(const std::string& imagePath, CQ::Rect rect = SignatureRect)
{
    ExportField field = makeField(AnnotationData::TypeSignature, rect);
    field.data.fileID = CQ::Object::ID(9, 9, 9, 9);
    field.imagePath = imagePath;
    return field;
}

// The pixel at fractions (fx, fy) of a displayed page.
Rgb pixelAt(const PageRaster& raster, double fx, double fy)
{
    return raster.at(static_cast<int>(fx * raster.width()), static_cast<int>(fy * raster.height()));
}

// Pixel bounds of a field rectangle on a raster: [x0, x1) x [y0, y1).
struct PixelBox
{
    int x0, y0, x1, y1;

    bool contains(int x, int y, int margin) const
    {
        return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
    }
};

PixelBox pixelBox(const PageRaster& raster, CQ::Rect rect)
{
    const double w = raster.width();
    const double h = raster.height();
    return {static_cast<int>(rect.x * w), static_cast<int>(rect.y * h),
            static_cast<int>((rect.x + rect.width) * w), static_cast<int>((rect.y + rect.height) * h)};
}

// Counts the pixels from `inset` inside the box that are not near `colour`.
int offColour(const PageRaster& raster, const PixelBox& box, int inset, Rgb colour, int tolerance)
{
    int off = 0;
    for (int y = box.y0 + inset; y < box.y1 - inset; ++y)
        for (int x = box.x0 + inset; x < box.x1 - inset; ++x)
            if (!CQ::Test::nearColour(raster.at(x, y), colour, tolerance))
                ++off;
    return off;
}

// Whether the tick of a ticked box at `rect` shows: its stroke passes 40 %
// across and 67 % down the box.
bool showsTick(const PageRaster& raster, CQ::Rect rect)
{
    const PixelBox box = pixelBox(raster, rect);
    return raster.isDark(box.x0 + static_cast<int>(0.4 * (box.x1 - box.x0)),
                         box.y0 + static_cast<int>(0.67 * (box.y1 - box.y0)));
}

class PdfExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.valid());
        ASSERT_TRUE(CQ::FileSystem::createFolder(m_folder / "src"));
        ASSERT_TRUE(CQ::FileSystem::createFolder(m_folder / "out"));
    }

    std::string src(const std::string& name) const { return m_folder / ("src/" + name); }
    std::string out(const std::string& name) const { return m_folder / ("out/" + name); }

    // Writes `bytes` as src/<name> and returns its path.
    std::string source(const std::string& name, const std::string& bytes) const
    {
        const std::string path = src(name);
        EXPECT_TRUE(CQ::Test::writeFile(path, bytes));
        return path;
    }

    // The three page kinds, opened with "secret".
    std::string lockedSource(TestPdfEncryption encryption = TestPdfEncryption::Aes256) const
    {
        return source("locked.pdf",
                      CQ::Test::buildTestPdf(CQ::Test::exportSourcePages(3), {"secret", encryption}));
    }

    ExportJob job(const std::string& sourcePath, const std::string& target,
                  const std::string& password = "secret")
    {
        ExportJob job;
        job.sourcePath = sourcePath;
        job.sourcePassword = password;
        job.targetPath = target;
        job.contentPageCount = 3;
        job.participants.author.id = Author;
        job.number = ++m_number;
        return job;
    }

    int run(const ExportJob& job, const std::atomic<bool>& stop)
    {
        return PdfExporter::run(job, CQ::Test::testFontFiles(), stop, nullptr);
    }
    int run(const ExportJob& job) { return run(job, m_noStop); }

    std::optional<PageRaster> raster(const std::string& path, int page, const std::string& password = {})
    {
        return CQ::Test::rasterizePdf(path, page, password);
    }

    CQ::Test::TempFolder m_folder;
    std::atomic<bool> m_noStop{false};
    std::uint64_t m_number = 0;
};

class OutputIsTheSourceProtected : public PdfExporterTest,
                                   public ::testing::WithParamInterface<TestPdfEncryption>
{};

// A locked source of the three page kinds exported whole: the copy has the
// source's pages, boxes and rotations (the inherited 270 too), opens without
// a password, is AES-256 (R6) allowing printing only, and is a sound PDF.
TEST_P(OutputIsTheSourceProtected, PagesBoxesAndPermissions)
{
    const std::string sourcePath = lockedSource(GetParam());
    const std::string target = out("copy.pdf");
    ASSERT_EQ(run(job(sourcePath, target)), Status::Done);

    const auto expected = readPages(sourcePath, "secret");
    const auto actual = readPages(target, "");
    ASSERT_EQ(actual.size(), 3u);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        expectSameShape(actual[i], expected[i]);
    }
    EXPECT_EQ(actual[0].rotate, 0);
    EXPECT_EQ(actual[1].rotate, 90);
    EXPECT_EQ(actual[2].rotate, 270);

    QPDF pdf;
    pdf.processFile(target.c_str(), "");
    int revision = 0;
    int permissions = 0;
    ASSERT_TRUE(pdf.isEncrypted(revision, permissions));
    EXPECT_EQ(revision, 6);
    EXPECT_TRUE(pdf.allowPrintHighRes());
    EXPECT_FALSE(pdf.allowExtractAll());
    EXPECT_FALSE(pdf.allowModifyAll());
    EXPECT_FALSE(pdf.ownerPasswordMatched());

    struct stat info = {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto check = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--check", target});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exitCode, 0) << check->output;
    const auto encryption = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--show-encryption", target});
    ASSERT_TRUE(encryption);
    EXPECT_NE(encryption->output.find("print high resolution: allowed"), std::string::npos)
        << encryption->output;
    EXPECT_NE(encryption->output.find("modify anything: not allowed"), std::string::npos)
        << encryption->output;
    EXPECT_EQ(listFolder(m_folder / "out"), std::set<std::string>{"copy.pdf"});
}

INSTANTIATE_TEST_SUITE_P(Encryptions, OutputIsTheSourceProtected,
                         ::testing::Values(TestPdfEncryption::Aes256, TestPdfEncryption::Rc4),
                         [](const auto& info) {
                             return info.param == TestPdfEncryption::Aes256 ? "Aes256" : "Rc4";
                         });

// A source page with an annotation: the exported page carries no /Annots.
TEST_F(PdfExporterTest, AnnotationsAreNotCarried)
{
    QPDF annotated;
    const std::string plain = CQ::Test::buildTestPdf({CQ::Test::exportSourcePage(0)});
    annotated.processMemoryFile("plain", plain.data(), plain.size());
    auto page = QPDFPageDocumentHelper(annotated).getAllPages().at(0).getObjectHandle();
    auto square = annotated.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({square}));
    const std::string annotatedPath = src("annotated.pdf");
    QPDFWriter writer(annotated, annotatedPath.c_str());
    writer.write();

    ExportJob plainJob = job(annotatedPath, out("copy.pdf"), "");
    plainJob.contentPageCount = 1;
    ASSERT_EQ(run(plainJob), Status::Done);

    QPDF copy;
    copy.processFile(out("copy.pdf").c_str(), "");
    auto pages = QPDFPageDocumentHelper(copy).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0].getObjectHandle().hasKey("/Annots"));
}

struct PixelCase
{
    int kind;
    bool highlight;
};

class PixelsFollowEachPageKind : public PdfExporterTest, public ::testing::WithParamInterface<PixelCase>
{};

// On each page kind, the author's ticked box, an empty text field of an owner
// without a record and the author's red signature, with and without
// highlights: the page shows as in the source outside the fields (the marker
// in its displayed corner), the tick and the signature where they are
// displayed, and the boxes only with highlights, the empty field's too.
TEST_P(PixelsFollowEachPageKind, FieldsAtTheirDisplayedPlaces)
{
    const auto [kind, highlight] = GetParam();
    const std::string sourcePath = lockedSource();
    const std::string image = m_folder / "red.png";
    ASSERT_TRUE(CQ::Test::writeFile(image, CQ::Test::makeTestPng({64, 32, 8, true, false, Red, 255})));

    ExportJob exportJob = job(sourcePath, out("copy.pdf"));
    exportJob.highlight = highlight;
    auto& fields = exportJob.fieldsByPage[static_cast<std::uint32_t>(kind)];
    fields.push_back(tickedBox());
    fields.push_back(makeField(AnnotationData::TypeText, EmptyTextRect, PID::fromEmail("nobody@x")));
    fields.push_back(signature(image));
    ASSERT_EQ(run(exportJob), Status::Done);

    const auto before = raster(sourcePath, kind + 1, "secret");
    const auto after = raster(out("copy.pdf"), kind + 1);
    ASSERT_TRUE(before && after);
    const bool quarterTurn = kind == 1;
    ASSERT_EQ(after->width(), quarterTurn ? 552 : 612);
    ASSERT_EQ(after->height(), quarterTurn ? 712 : 792);
    ASSERT_EQ(before->width(), after->width());
    ASSERT_EQ(before->height(), after->height());

    // The marker: bottom-left, top-left, bottom-right as displayed.
    const int w = after->width();
    const int h = after->height();
    const std::array<std::pair<int, int>, 3> markers = {{{10, h - 10}, {10, 10}, {w - 10, h - 10}}};
    const auto [mx, my] = markers[static_cast<std::size_t>(kind)];
    EXPECT_TRUE(before->isDark(mx, my));
    EXPECT_TRUE(after->isDark(mx, my));

    const PixelBox tick = pixelBox(*after, TickRect);
    const PixelBox empty = pixelBox(*after, EmptyTextRect);
    const PixelBox sign = pixelBox(*after, SignatureRect);
    int changed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!tick.contains(x, y, 2) && !empty.contains(x, y, 2) && !sign.contains(x, y, 2) &&
                !CQ::Test::nearColour(after->at(x, y), before->at(x, y), 2))
                ++changed;
    EXPECT_EQ(changed, 0) << "pixels outside the fields differ from the source";

    EXPECT_TRUE(showsTick(*after, TickRect));
    EXPECT_TRUE(CQ::Test::nearColour(pixelAt(*after, 0.2, 0.75), Red, 6));
    if (highlight) {
        EXPECT_EQ(offColour(*after, empty, 2, NobodyGreyOnScreen, 6), 0);
        EXPECT_TRUE(CQ::Test::nearColour(after->at(tick.x0 + 3, tick.y0 + 3), AuthorBlueOnScreen, 6));
        EXPECT_TRUE(CQ::Test::nearColour(after->at(tick.x1 - 4, tick.y0 + 3), AuthorBlueOnScreen, 6));
    } else {
        EXPECT_EQ(offColour(*after, empty, 2, SourceGrey, 2), 0);
        EXPECT_TRUE(CQ::Test::nearColour(after->at(tick.x0 + 3, tick.y0 + 3), SourceGrey, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(KindsAndHighlights, PixelsFollowEachPageKind,
                         ::testing::Values(PixelCase{0, false}, PixelCase{0, true}, PixelCase{1, false},
                                           PixelCase{1, true}, PixelCase{2, false}, PixelCase{2, true}),
                         [](const auto& info) {
                             return "Kind" + std::to_string(info.param.kind) +
                                    (info.param.highlight ? "Highlighted" : "Plain");
                         });

// A filled signature whose image is not on this machine: the preview draws
// its box and succeeds; a real export refuses to print it without it.
TEST_F(PdfExporterTest, NonLocalImageInPreviewDrawsItsBox)
{
    const std::string sourcePath = lockedSource();
    ExportJob preview = job(sourcePath, out("preview.pdf"));
    preview.endPage = 1;
    preview.highlight = true;
    preview.fieldsByPage[0].push_back(signature(""));
    ASSERT_EQ(run(preview), Status::Done);
    const auto shown = raster(out("preview.pdf"), 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(offColour(*shown, pixelBox(*shown, SignatureRect), 2, AuthorBlueOnScreen, 6), 0);

    ExportJob plain = preview;
    plain.highlight = false;
    plain.targetPath = out("plain.pdf");
    EXPECT_EQ(run(plain), Status::FieldFailed);
    EXPECT_EQ(listFolder(m_folder / "out"), std::set<std::string>{"preview.pdf"});
}

// Text fields copy and search as they were typed: poppler reads the export's
// text back exactly, letters beyond ASCII and a dash included, without
// complaining about the fonts' character maps.
TEST_F(PdfExporterTest, TextFieldsReadBackExactly)
{
    const std::string typed[] = {"Zo\u00eb \u00c5ngstr\u00f6m \u2013 \u0141\u00f3d\u017a",
                                 "Stra\u00dfe \u2116 7 \u20ac"};
    ExportJob exportJob = job(lockedSource(), out("text.pdf"));
    double top = 0.1;
    for (const std::string& text : typed) {
        ExportField field = makeField(AnnotationData::TypeText, {0.1, top, 0.8, 0.06});
        field.data.text = text;
        field.data.fontName = "Font1-Regular";
        field.data.fontSize = 12;
        exportJob.fieldsByPage[0].push_back(field);
        top += 0.1;
    }
    ASSERT_EQ(run(exportJob), Status::Done);

    const std::string textFile = out("text.txt");
    const auto read = CQ::Test::runProgram(
        {CQ::Test::pdftotextProgram(), "-enc", "UTF-8", "-l", "1", out("text.pdf"), textFile});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exitCode, 0);
    EXPECT_EQ(read->output, "") << "poppler complained";
    const auto text = CQ::Test::readFile(textFile);
    ASSERT_TRUE(text);
    for (const std::string& expected : typed)
        EXPECT_NE(text->find(expected), std::string::npos) << "'" << expected << "' not in:\n" << *text;
}

// How much the resident set grew at its peak while `work` ran, in KiB;
// empty where the kernel cannot reset the peak (/proc/self/clear_refs).
template <typename Work>
std::optional<long> peakGrowthKiB(Work&& work)
{
    const auto statusValue = [](const char* key) -> long {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0)
                return std::stol(line.substr(std::strlen(key)));
        return -1;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush))
            return std::nullopt;
    }
    const long before = statusValue("VmRSS:");
    work();
    const long peak = statusValue("VmHWM:");
    if (before < 0 || peak < 0)
        return std::nullopt;
    return peak - before;
}

// Field images come from other participants: one whose header claims more
// pixels than a field image may have (over 8192 on a side or 8 Mi pixels)
// fails the export, naming the field, before anything of its size is
// allocated; a smaller one that does not decode fails as damaged.
TEST_F(PdfExporterTest, OversizedImagesRefusedBeforeDecoding)
{
    struct Case
    {
        std::uint32_t width;
        std::uint32_t height;
        const char* logged;
    };
    const Case cases[] = {
        {12000, 12000, "12000 x 12000 pixels"}, {9000, 1, "9000 x 1 pixels"}, {1, 9000, "1 x 9000 pixels"},
        {4000, 4000, "4000 x 4000 pixels"},     {3000, 2000, "damaged PNG"},
    };
    const std::string sourcePath = lockedSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string image = m_folder / "claims.png";
        const std::string png = CQ::Test::makeHeaderOnlyPng(c.width, c.height);
        ASSERT_EQ(png.size(), 65u);
        ASSERT_TRUE(CQ::Test::writeFile(image, png));
        ExportJob exportJob = job(sourcePath, out("claims.pdf"));
        const ExportField field = signature(image);
        exportJob.fieldsByPage[0].push_back(field);

        CQ::Test::LogCapture log;
        EXPECT_EQ(run(exportJob), Status::FieldFailed);
        EXPECT_EQ(log.count("field " + field.data.id.toString()), 1) << log.text();
        EXPECT_EQ(log.count(c.logged), 1) << log.text();
        EXPECT_TRUE(listFolder(m_folder / "out").empty());

        // What the image costs, measured on the field page alone (the export around it reads
        // and frees a PDF, which the sanitizer's quarantine keeps resident): a refused image
        // next to nothing, an allowed one its pixels.
        std::string pdf;
        std::string error;
        bool made = true;
        const auto growth = peakGrowthKiB([&] { made = CQ::makeImageFieldPage(image, 100, 50, pdf, error); });
        EXPECT_FALSE(made);
        const bool refused = std::string(c.logged) != "damaged PNG";
        if (growth && refused) {
            EXPECT_LT(*growth, 4 * 1024) << "KiB at the peak";
        }
    }
}

// A page count from the server is bounded before the export walks its
// pages: the range never reaches past the most pages a document may have.
TEST(ExportPageRange, BoundedByTheMostPages)
{
    const auto all = CQ::exportPageRange(0, 0, INT32_MAX);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->last, static_cast<std::uint32_t>(CQ::MaxPageCount));
    const auto upTo = CQ::exportPageRange(0, UINT32_MAX, UINT32_MAX);
    ASSERT_TRUE(upTo);
    EXPECT_EQ(upTo->last, static_cast<std::uint32_t>(CQ::MaxPageCount));
    EXPECT_FALSE(CQ::exportPageRange(CQ::MaxPageCount, 0, INT32_MAX));
}

struct RangeCase
{
    std::uint32_t first;
    std::uint32_t end;
    std::int32_t contentCount;
    int status;
    std::vector<std::size_t> sourcePages;
};

class RangesFollowTheRule : public PdfExporterTest, public ::testing::WithParamInterface<RangeCase>
{};

// Page ranges against a three-page source, with ticked boxes on document
// pages 0 and 2: the export holds the pages [first, end) (end 0: the last),
// never past the content's count or the PDF's own, each with the fields of
// its document page; an empty range is refused and writes nothing.
TEST_P(RangesFollowTheRule, PagesAndTheirFields)
{
    const RangeCase& row = GetParam();
    const std::string sourcePath = lockedSource();
    ExportJob exportJob = job(sourcePath, out("copy.pdf"));
    exportJob.firstPage = row.first;
    exportJob.endPage = row.end;
    exportJob.contentPageCount = row.contentCount;
    exportJob.fieldsByPage[0].push_back(tickedBox());
    exportJob.fieldsByPage[2].push_back(tickedBox());
    const auto listing = listFolder(m_folder / "out");

    ASSERT_EQ(run(exportJob), row.status);
    if (row.status != Status::Done) {
        EXPECT_FALSE(CQ::FileSystem::pathExists(out("copy.pdf")));
        EXPECT_EQ(listFolder(m_folder / "out"), listing);
        return;
    }
    const auto source = readPages(sourcePath, "secret");
    const auto copy = readPages(out("copy.pdf"), "");
    ASSERT_EQ(copy.size(), row.sourcePages.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        SCOPED_TRACE("output page " + std::to_string(i));
        expectSameShape(copy[i], source[row.sourcePages[i]]);
        const auto shown = raster(out("copy.pdf"), static_cast<int>(i) + 1);
        ASSERT_TRUE(shown);
        EXPECT_EQ(showsTick(*shown, TickRect), row.sourcePages[i] != 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangesFollowTheRule,
    ::testing::Values(RangeCase{0, 0, 3, Status::Done, {0, 1, 2}}, RangeCase{0, 1, 3, Status::Done, {0}},
                      RangeCase{0, 99, 3, Status::Done, {0, 1, 2}}, RangeCase{1, 3, 3, Status::Done, {1, 2}},
                      RangeCase{2, 1, 3, Status::Refused, {}}, RangeCase{3, 0, 3, Status::Refused, {}},
                      RangeCase{0, 0, 2, Status::Done, {0, 1}}, RangeCase{0, 0, 5, Status::Done, {0, 1, 2}}),
    [](const auto& info) {
        return "From" + std::to_string(info.param.first) + "To" + std::to_string(info.param.end) + "Of" +
               std::to_string(info.param.contentCount);
    });

// Inputs that end an export before its write, each against a target that
// holds earlier bytes: the status names the fault, the target keeps its
// bytes and its folder gains no file.
TEST_F(PdfExporterTest, BadInputLeavesTheTarget)
{
    const std::string sourcePath = lockedSource();
    const std::string bytes = *CQ::Test::readFile(sourcePath);
    const std::string half = source("half.pdf", bytes.substr(0, bytes.size() / 2));
    const std::string text = source("notes.txt", "not a PDF\n");
    ASSERT_EQ(::symlink(sourcePath.c_str(), out("link.pdf").c_str()), 0);

    struct BadInput
    {
        const char* name;
        int status;
        std::function<void(ExportJob&, std::atomic<bool>&)> change;
    };
    const BadInput rows[] = {
        {"wrong password", Status::WrongPassword, [](ExportJob& j, auto&) { j.sourcePassword = "nope"; }},
        {"missing source", Status::SourceUnreadable,
         [&](ExportJob& j, auto&) { j.sourcePath = src("none.pdf"); }},
        {"truncated source", Status::SourceUnreadable, [&](ExportJob& j, auto&) { j.sourcePath = half; }},
        {"text as source", Status::SourceUnreadable, [&](ExportJob& j, auto&) { j.sourcePath = text; }},
        {"image path to a text file", Status::FieldFailed,
         [&](ExportJob& j, auto&) { j.fieldsByPage[1].push_back(signature(text)); }},
        {"filled image not local", Status::FieldFailed,
         [&](ExportJob& j, auto&) { j.fieldsByPage[1].push_back(signature("")); }},
        {"target is the source", Status::Refused, [&](ExportJob& j, auto&) { j.targetPath = sourcePath; }},
        {"target links to the source", Status::Refused,
         [&](ExportJob& j, auto&) { j.targetPath = out("link.pdf"); }},
        {"empty source path", Status::Refused, [](ExportJob& j, auto&) { j.sourcePath.clear(); }},
        {"stopped", Status::Refused, [](ExportJob&, std::atomic<bool>& stop) { stop = true; }},
    };
    ASSERT_TRUE(CQ::Test::writeFile(out("copy.pdf"), "earlier"));
    for (const BadInput& row : rows) {
        SCOPED_TRACE(row.name);
        ExportJob exportJob = job(sourcePath, out("copy.pdf"));
        exportJob.fieldsByPage[0].push_back(tickedBox());
        std::atomic<bool> stop{false};
        row.change(exportJob, stop);
        const std::string targetFolder = std::filesystem::path(exportJob.targetPath).parent_path();
        const auto listing = listFolder(targetFolder);
        const auto earlier = CQ::Test::readFile(exportJob.targetPath);
        ASSERT_TRUE(earlier);

        EXPECT_EQ(run(exportJob, stop), row.status);
        EXPECT_TRUE(holds(exportJob.targetPath, *earlier)) << "the target changed";
        EXPECT_EQ(listFolder(targetFolder), listing);
    }
    EXPECT_TRUE(holds(sourcePath, bytes)) << "the source changed";
}

// A write that fails under a 64 KiB file-size limit (SIGXFSZ ignored, so
// the write only sets the stream's error flag): the export reports that the
// target was not written, the earlier target keeps its bytes and no
// temporary file is left. The limit and the signal
// disposition are process-wide, so the export runs in a child process.
TEST_F(PdfExporterTest, WriteFailsUnderAFileSizeLimit)
{
    const std::string sourcePath =
        source("noisy.pdf", CQ::Test::buildTestPdf({CQ::Test::noisyExportSourcePage(200000)}));
    ExportJob exportJob = job(sourcePath, out("copy.pdf"), "");
    exportJob.contentPageCount = 1;
    exportJob.fieldsByPage[0].push_back(tickedBox());

    ASSERT_TRUE(CQ::Test::writeFile(out("copy.pdf"), "earlier"));

    const CQ::Test::ChildEnding ending = CQ::Test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::alarm(60); // a hang ends the child with SIGALRM
        std::atomic<bool> stop{false};
        return PdfExporter::run(exportJob, CQ::Test::testFontFiles(), stop, nullptr) + 10;
    });
    ASSERT_TRUE(ending.exitedWith(Status::NotWritten + 10)) << ending.describe();
    EXPECT_TRUE(holds(out("copy.pdf"), "earlier")) << "the target changed";
    EXPECT_EQ(listFolder(m_folder / "out"), std::set<std::string>{"copy.pdf"});

    // Without the limit the same export fits: the limit made the difference.
    ASSERT_EQ(run(exportJob), Status::Done);
    EXPECT_GT(CQ::FileSystem::fileSize(out("copy.pdf")), 65536u);
}

// The operations the helper offers beside the export: the page count with
// the password's statuses, a byte copy, and a rotation of every page that
// keeps the source's password and is not reduced modulo 360.
TEST_F(PdfExporterTest, PdfFileTools)
{
    const std::string sourcePath = lockedSource();

    struct CountCase
    {
        std::string path;
        std::string password;
        int status;
    };
    for (const CountCase& row :
         {CountCase{sourcePath, "secret", Status::Done}, CountCase{sourcePath, "nope", Status::WrongPassword},
          CountCase{src("none.pdf"), "", Status::SourceUnreadable}}) {
        SCOPED_TRACE(row.path + " with '" + row.password + "'");
        unsigned count = 77;
        EXPECT_EQ(CQ::pdfPageCount(row.path, row.password, count), row.status);
        EXPECT_EQ(count, row.status == Status::Done ? 3u : 77u);
    }

    ASSERT_EQ(CQ::copyPdfFile(sourcePath, out("copy.pdf"), nullptr), Status::Done);
    EXPECT_TRUE(holds(out("copy.pdf"), *CQ::Test::readFile(sourcePath))) << "the copy differs";
    struct stat info = {};
    ASSERT_EQ(::stat(out("copy.pdf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(CQ::copyPdfFile(src("none.pdf"), out("none.pdf"), nullptr), Status::SourceUnreadable);
    EXPECT_EQ(CQ::copyPdfFile(sourcePath, m_folder / "no-folder/copy.pdf", nullptr), Status::NotWritten);

    ASSERT_EQ(CQ::rotatePdfPages(sourcePath, "secret", 3, out("turned.pdf"), 90, 1), Status::Done);
    const auto turned = readPages(out("turned.pdf"), "secret");
    ASSERT_EQ(turned.size(), 3u);
    EXPECT_EQ(turned[0].rotate, 90);
    EXPECT_EQ(turned[1].rotate, 180);
    EXPECT_EQ(turned[2].rotate, 360);
    try {
        QPDF locked;
        locked.processFile(out("turned.pdf").c_str(), "");
        ADD_FAILURE() << "the rotated copy opens without the source's password";
    } catch (const QPDFExc& e) {
        EXPECT_EQ(e.getErrorCode(), qpdf_e_password);
    }
    EXPECT_EQ(CQ::rotatePdfPages(sourcePath, "secret", 3, out("slanted.pdf"), 45, 2), Status::Refused);
    EXPECT_EQ(CQ::rotatePdfPages(sourcePath, "secret", 3, sourcePath, 90, 3), Status::Refused);
    EXPECT_EQ(CQ::rotatePdfPages(sourcePath, "nope", 3, out("wrong.pdf"), 90, 4), Status::WrongPassword);
    EXPECT_EQ(listFolder(m_folder / "out"), (std::set<std::string>{"copy.pdf", "turned.pdf"}));
}

} // namespace
