#include "export/FieldPainter.h"

#include "export/FieldCanvas.h"
#include "export/FieldPageBatch.h"
#include "support/PageRaster.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"
#include "support/TestPng.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using CQ::AnnotationData;
using CQ::DrawResult;
using CQ::ExportField;
using CQ::PageBox;
using CQ::Test::PageRaster;
using CQ::Test::Rgb;

using Outcome = DrawResult::Outcome;

// A landscape crop box inside a larger media box.
constexpr PageBox TargetCrop{40, 30, 752, 582};
const CQ::Cmyk AuthorBlue{64 / 255.0, 25 / 255.0, 0, 0};
// How poppler renders AuthorBlue.
constexpr Rgb AuthorBlueRendered{191, 213, 240};

ExportField bareField(std::int32_t type, CQ::Rect rect)
{
    ExportField field;
    field.data = AnnotationData(type);
    field.data.rect = rect;
    return field;
}

// One page with the crop box above and the given /Rotate, opened with qpdf
// for drawing, as the export opens its pages.
class TargetPage
{
public:
    explicit TargetPage(int rotate)
    {
        CQ::Test::TestPdfPage spec;
        spec.mediaBox = {0, 0, 792, 612};
        spec.cropBox = {{TargetCrop.llx, TargetCrop.lly, TargetCrop.urx, TargetCrop.ury}};
        spec.rotate = rotate;
        m_bytes = CQ::Test::buildTestPdf({spec});
        m_pdf.processMemoryFile("target", m_bytes.data(), m_bytes.size());
        m_page = QPDFPageDocumentHelper(m_pdf).getAllPages().at(0).getObjectHandle();
        m_canvas = std::make_unique<CQ::FieldCanvas>(m_pdf);
    }

    CQ::FieldCanvas& canvas() { return *m_canvas; }

    // Finishes the page and writes the document, unencrypted.
    std::string write()
    {
        std::string error;
        EXPECT_TRUE(m_canvas->finish(m_page, error)) << error;
        QPDFWriter writer(m_pdf);
        writer.setOutputMemory();
        writer.write();
        const auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }

private:
    std::string m_bytes; // read by m_pdf until it goes
    QPDF m_pdf;
    QPDFObjectHandle m_page;
    std::unique_ptr<CQ::FieldCanvas> m_canvas;
};

// The operands of the first operator `name` in page 1's content.
std::vector<double> operandsOf(const std::string& pdfBytes, const std::string& name)
{
    struct Collector : QPDFObjectHandle::ParserCallbacks
    {
        std::string wanted;
        std::vector<double> pending;
        std::optional<std::vector<double>> found;

        void handleObject(QPDFObjectHandle object, size_t, size_t) override
        {
            if (found)
                return;
            if (object.isOperator()) {
                if (object.getOperatorValue() == wanted)
                    found = pending;
                pending.clear();
            } else if (object.isNumber()) {
                pending.push_back(object.getNumericValue());
            } else {
                pending.clear();
            }
        }
        void handleEOF() override {}
    } collector;
    collector.wanted = name;

    QPDF pdf;
    pdf.processMemoryFile("written", pdfBytes.data(), pdfBytes.size());
    QPDFPageDocumentHelper(pdf).getAllPages().at(0).parseContents(&collector);
    return collector.found.value_or(std::vector<double>{});
}

bool sameRaster(const PageRaster& a, const PageRaster& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Rgb p = a.at(x, y);
            const Rgb q = b.at(x, y);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue)
                return false;
        }
    return true;
}

class FieldPainterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.valid()); }

    std::optional<PageRaster> render(const std::string& pdf)
    {
        return CQ::Test::rasterizePdfBytes(pdf, m_folder.path());
    }

    CQ::Test::TempFolder m_folder;
    CQ::FieldPainter m_painter{CQ::Test::testFontFiles(), nullptr};
};

class HighlightAndTick : public FieldPainterTest, public ::testing::WithParamInterface<int>
{};

// The author's highlight box and a ticked check box at the displayed top-left
// tenth of the page: the box fills that corner as displayed in poppler's
// rendering of the author blue, the colour reaches the content as written,
// and the tick stands upright whatever the page's rotation.
TEST_P(HighlightAndTick, FollowTheDisplayedPage)
{
    const int rotate = GetParam();
    TargetPage target(rotate);
    ExportField box = bareField(AnnotationData::TypeCheckbox, {0, 0, 0.1, 0.1});
    box.data.state = AnnotationData::CheckboxChecked;
    EXPECT_EQ(m_painter.drawFieldHighlight(target.canvas(), box, TargetCrop, rotate, AuthorBlue).outcome,
              Outcome::Drawn);
    EXPECT_EQ(m_painter.drawField(target.canvas(), box, TargetCrop, rotate).outcome, Outcome::Drawn);
    const std::string pdf = target.write();

    const std::vector<double> cmyk = operandsOf(pdf, "k");
    ASSERT_EQ(cmyk.size(), 4u);
    EXPECT_NEAR(cmyk[0], 0.25098, 1e-5);
    EXPECT_NEAR(cmyk[1], 0.098039, 1e-5);
    EXPECT_NEAR(cmyk[2], 0, 1e-5);
    EXPECT_NEAR(cmyk[3], 0, 1e-5);

    const auto raster = render(pdf);
    ASSERT_TRUE(raster);
    const bool quarterTurn = rotate % 180 != 0;
    ASSERT_EQ(raster->width(), quarterTurn ? 552 : 712);
    ASSERT_EQ(raster->height(), quarterTurn ? 712 : 552);
    const double bw = raster->width() / 10.0;
    const double bh = raster->height() / 10.0;

    // The box's colour from 2 px inside its edges, around the tick (its
    // outline spans 0.175 to 0.8125 of the width and 0.21875 to 0.75 of the
    // height from the top, with 2 px for edge smoothing).
    const auto inTick = [&](int x, int y) {
        return x >= 0.175 * bw - 2 && x <= 0.8125 * bw + 2 && y >= 0.21875 * bh - 2 && y <= 0.75 * bh + 2;
    };
    int off = 0;
    for (int y = 2; y <= static_cast<int>(bh) - 2; ++y)
        for (int x = 2; x <= static_cast<int>(bw) - 2; ++x)
            if (!inTick(x, y) && !CQ::Test::nearColour(raster->at(x, y), AuthorBlueRendered, 6))
                ++off;
    EXPECT_EQ(off, 0) << "pixels inside the box not in its colour";
    // Nothing 2 px outside it.
    const int outsideRow = static_cast<int>(std::ceil(bh)) + 2;
    const int outsideColumn = static_cast<int>(std::ceil(bw)) + 2;
    for (int x = 0; x <= outsideColumn; ++x)
        EXPECT_TRUE(raster->isWhite(x, outsideRow)) << "column " << x;
    for (int y = 0; y <= outsideRow; ++y)
        EXPECT_TRUE(raster->isWhite(outsideColumn, y)) << "row " << y;

    // Upright: the tick's foot is low in the box and its short arm leaves the
    // upper part at 40 % of the width empty.
    const int tickX = static_cast<int>(0.4 * bw);
    EXPECT_TRUE(raster->isDark(tickX, static_cast<int>((1 - 0.33) * bh)));
    EXPECT_FALSE(raster->isDark(tickX, static_cast<int>((1 - 0.70) * bh)));
}

INSTANTIATE_TEST_SUITE_P(FieldPainter, HighlightAndTick, ::testing::Values(90, 0, 270));

// An image field follows the rotation too: its page is placed in the
// field's displayed box on a quarter-turned page.
TEST_F(FieldPainterTest, ImageFieldFollowsTheRotation)
{
    const std::string png = CQ::Test::makeTestPng({64, 64, 8, false, false, {255, 0, 0}, 255});
    ASSERT_FALSE(png.empty());
    ExportField image = bareField(AnnotationData::TypeSignature, {0.5, 0.25, 0.2, 0.2});
    image.imagePath = m_folder / "square.png";
    ASSERT_TRUE(CQ::Test::writeFile(image.imagePath, png));

    TargetPage target(90);
    const DrawResult result = m_painter.drawField(target.canvas(), image, TargetCrop, 90);
    ASSERT_EQ(result.outcome, Outcome::Drawn) << result.message;
    const auto raster = render(target.write());
    ASSERT_TRUE(raster);
    // Displayed 552 × 712: the box is x 276..386.4, y 178..320.4; the square
    // image fills its width and is centred in its height.
    EXPECT_TRUE(CQ::Test::nearColour(raster->at(331, 249), {255, 0, 0}, 6));
    EXPECT_TRUE(CQ::Test::nearColour(raster->at(280, 249), {255, 0, 0}, 6));
    EXPECT_TRUE(raster->isWhite(331, 185));
    EXPECT_TRUE(raster->isWhite(272, 249));
    EXPECT_TRUE(raster->isWhite(391, 249));
}

// Two pages drawn through one batch, each with a text in the same font and
// the same signature PNG, the batch placed after both pages are finished:
// the written PDF holds one embedded font file and one image, and each page
// shows its own text and the image.
TEST_F(FieldPainterTest, OneBatchEmbedsSharedFontsAndImagesOnce)
{
    const std::string png = CQ::Test::makeTestPng({64, 64, 8, true, false, {255, 0, 0}, 255});
    ASSERT_FALSE(png.empty());
    const std::string pngPath = m_folder / "signature.png";
    ASSERT_TRUE(CQ::Test::writeFile(pngPath, png));

    CQ::Test::TestPdfPage spec;
    spec.mediaBox = {0, 0, 792, 612};
    spec.cropBox = {{TargetCrop.llx, TargetCrop.lly, TargetCrop.urx, TargetCrop.ury}};
    const std::string bytes = CQ::Test::buildTestPdf({spec, spec});
    QPDF pdf;
    pdf.processMemoryFile("target", bytes.data(), bytes.size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 2u);

    CQ::FieldPageBatch batch(pdf);
    const char* texts[] = {"Alpha 1", "Omega 2"};
    for (std::size_t p = 0; p < 2; ++p) {
        CQ::FieldCanvas canvas(batch);
        ExportField text = bareField(AnnotationData::TypeText, {0.1, 0.1, 0.5, 0.2});
        text.data.text = texts[p];
        text.data.fontSize = 24;
        ExportField image = bareField(AnnotationData::TypeSignature, {0.5, 0.5, 0.2, 0.2});
        image.imagePath = pngPath;
        for (const ExportField& field : {text, image}) {
            const DrawResult result = m_painter.drawField(canvas, field, TargetCrop, 0);
            ASSERT_EQ(result.outcome, Outcome::Drawn) << result.message;
        }
        QPDFObjectHandle page = pages[p].getObjectHandle();
        std::string error;
        ASSERT_TRUE(canvas.finish(page, error)) << error;
    }
    EXPECT_EQ(batch.deferredCount(), 4u);
    std::string error;
    ASSERT_TRUE(batch.place(error)) << error;
    EXPECT_EQ(batch.deferredCount(), 0u);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    const std::string written(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

    QPDF check;
    check.processMemoryFile("written", written.data(), written.size());
    int fontFiles = 0;
    int images = 0;
    for (QPDFObjectHandle object : check.getAllObjects()) {
        if (object.isDictionary() && object.hasKey("/FontFile2"))
            ++fontFiles;
        // The image itself, not its alpha mask.
        if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image") &&
            object.getDict().hasKey("/SMask"))
            ++images;
    }
    EXPECT_EQ(fontFiles, 1);
    EXPECT_EQ(images, 1);

    // Displayed 712 × 552: the text box is x 71.2..427.2, y 55.2..165.6; the
    // image box x 356..498.4, y 276..386.4, the square image centred in it.
    std::optional<PageRaster> rasters[2];
    for (int p = 0; p < 2; ++p) {
        rasters[p] = CQ::Test::rasterizePdfBytes(written, m_folder.path(), p + 1);
        ASSERT_TRUE(rasters[p]) << "page " << p + 1;
        int ink = 0;
        for (int y = 57; y < 164; ++y)
            for (int x = 73; x < 426; ++x)
                ink += rasters[p]->isDark(x, y) ? 1 : 0;
        EXPECT_GT(ink, 50) << "page " << p + 1;
        EXPECT_TRUE(CQ::Test::nearColour(rasters[p]->at(427, 331), {255, 0, 0}, 6)) << "page " << p + 1;
    }
    // The pages show their own texts.
    EXPECT_FALSE(sameRaster(*rasters[0], *rasters[1]));
}

// A text field whose font name has no file is drawn in the regular face, not
// in another one and not failed.
TEST_F(FieldPainterTest, UnknownFontUsesRegular)
{
    const auto renderText = [&](const std::string& fontName) {
        ExportField text = bareField(AnnotationData::TypeText, {0.1, 0.1, 0.5, 0.2});
        text.data.text = "Handgloves 0123";
        text.data.fontSize = 24;
        text.data.fontName = fontName;
        TargetPage target(0);
        const DrawResult result = m_painter.drawField(target.canvas(), text, TargetCrop, 0);
        EXPECT_EQ(result.outcome, Outcome::Drawn) << fontName << ": " << result.message;
        return render(target.write());
    };
    const auto regular = renderText("Font1-Regular");
    const auto unknown = renderText("Nope");
    const auto bold = renderText("Font1-Bold");
    ASSERT_TRUE(regular && unknown && bold);
    EXPECT_TRUE(sameRaster(*unknown, *regular));
    EXPECT_FALSE(sameRaster(*bold, *regular));
}

// Fields under 3 points wide or high, which libharu cannot make a page of,
// are drawn at that least size around their own centre: each leaves ink
// where it is and nowhere else.
TEST_F(FieldPainterTest, TinyFieldsDrawnAtTheLeastSize)
{
    const std::string red = m_folder / "red.png";
    ASSERT_TRUE(CQ::Test::writeFile(red, CQ::Test::makeTestPng({8, 8, 8, false, false, {255, 0, 0}, 255})));
    struct Case
    {
        const char* name;
        std::int32_t type;
        double width; // points
        double height;
    };
    const Case cases[] = {
        {"signature 1 point wide", AnnotationData::TypeSignature, 1, 30},
        {"signature 0 points high", AnnotationData::TypeSignature, 30, 0},
        {"text 1.5 points high", AnnotationData::TypeText, 60, 1.5},
        {"text 2 points wide", AnnotationData::TypeText, 2, 40},
        {"date 2 points high", AnnotationData::TypeDate, 120, 2},
        {"check box 1 point square", AnnotationData::TypeCheckbox, 1, 1},
    };
    constexpr double Left = 200;
    constexpr double Top = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportField field = bareField(c.type, {Left / 712, Top / 552, c.width / 712, c.height / 552});
        field.imagePath = red;
        field.data.text = "Hm";
        field.data.date = 1700000000;
        field.data.fontName = "Font1-Regular";
        field.data.fontSize = 8;
        field.data.state = AnnotationData::CheckboxChecked;
        TargetPage target(0);
        const DrawResult result = m_painter.drawField(target.canvas(), field, TargetCrop, 0);
        ASSERT_EQ(result.outcome, Outcome::Drawn) << result.message;
        const auto raster = render(target.write());
        ASSERT_TRUE(raster);
        // Texts may grow past their field by up to a line; 20 points around
        // the field hold everything drawn.
        int near = 0;
        int far = 0;
        for (int y = 0; y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x) {
                if (raster->isWhite(x, y))
                    continue;
                const bool inside =
                    x >= Left - 20 && x <= Left + c.width + 20 && y >= Top - 20 && y <= Top + c.height + 20;
                ++(inside ? near : far);
            }
        EXPECT_GT(near, 0) << "nothing drawn";
        EXPECT_EQ(far, 0) << "ink away from the field";
    }
}

// A text or a date larger than its field at the field's font size is drawn
// smaller inside the field, as the editor shows it, never outside: the
// issue's name in a text field of the size the editor gives a new one, long
// words, many lines, and a date in a narrow field.
TEST_F(FieldPainterTest, ValuesTooLargeForTheirFieldStayInside)
{
    struct Case
    {
        const char* name;
        std::int32_t type;
        std::string text;
        double width; // points
        double height;
        unsigned fontSize;
    };
    const Case cases[] = {
        {"name in a new text field", AnnotationData::TypeText,
         "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m \xE2\x80\x93 \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         122.4, 24.48, 12},
        {"many lines", AnnotationData::TypeText, "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight", 80, 20,
         12},
        {"one long word", AnnotationData::TypeText, "Unbreakablelongwordwithoutspaces", 60, 30, 24},
        {"date in a narrow field", AnnotationData::TypeDate, "", 30, 12, 12},
    };
    constexpr double Left = 200;
    constexpr double Top = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportField field = bareField(c.type, {Left / 712, Top / 552, c.width / 712, c.height / 552});
        field.data.text = c.text;
        field.data.date = 1700000000;
        field.data.fontName = "Font1-Regular";
        field.data.fontSize = c.fontSize;
        TargetPage target(0);
        const DrawResult result = m_painter.drawField(target.canvas(), field, TargetCrop, 0);
        ASSERT_EQ(result.outcome, Outcome::Drawn) << result.message;
        const auto raster = render(target.write());
        ASSERT_TRUE(raster);
        // One pixel of slack for anti-aliasing at the field's edges.
        int inside = 0;
        int outside = 0;
        for (int y = 0; y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x) {
                if (raster->isWhite(x, y))
                    continue;
                const bool in =
                    x >= Left - 1 && x <= Left + c.width + 1 && y >= Top - 1 && y <= Top + c.height + 1;
                ++(in ? inside : outside);
            }
        EXPECT_GT(inside, 20) << "nothing drawn";
        EXPECT_EQ(outside, 0) << "ink outside the field";
    }
}

// Fields that cannot or need not be drawn: what each gives, what it prints,
// and that nothing reaches the content of those passed over.
TEST_F(FieldPainterTest, OutcomesOfFieldsNotDrawnNormally)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string notPng = m_folder / "not-a-png.png";
    ASSERT_TRUE(CQ::Test::writeFile(notPng, "just some text\n"));

    struct Case
    {
        const char* name;
        ExportField field;
        CQ::FontFiles fonts;
        Outcome outcome;
        std::string printed;          // also the result's message
        std::int32_t forcedType = -1; // records of unknown kinds cannot be copied
    };
    const auto withText = [](ExportField field, std::string text, std::string font = "Font1-Regular",
                             unsigned size = 12) {
        field.data.text = std::move(text);
        field.data.fontName = std::move(font);
        field.data.fontSize = size;
        return field;
    };
    const auto withImage = [](ExportField field, std::string path) {
        field.imagePath = std::move(path);
        return field;
    };
    const auto withDate = [](ExportField field, std::int64_t date) {
        field.data.date = date;
        return field;
    };
    const auto withState = [](ExportField field, std::uint32_t state) {
        field.data.state = state;
        return field;
    };
    const CQ::FontFiles fonts = CQ::Test::testFontFiles();
    const CQ::FontFiles boldOnly{{"Font1-Bold", CQ::Test::testBoldFont()}};
    const CQ::FontFiles missingFile{{"Font1-Regular", m_folder / "missing.ttf"}};
    const CQ::Rect normal{0.1, 0.1, 0.2, 0.1};
    const Case cases[] = {
        // A value with no place on the page is refused, never dropped.
        {"rectangle not finite", withText(bareField(AnnotationData::TypeText, {nan, 0.1, 0.2, 0.1}), "x"),
         fonts, Outcome::Failed, ""},
        {"kind 0", bareField(AnnotationData::TypeCheckbox, normal), fonts, Outcome::NothingToDraw,
         "**> Unknown annotation type (0) for export", AnnotationData::TypeNone},
        {"kind 7", bareField(AnnotationData::TypeCheckbox, normal), fonts, Outcome::NothingToDraw,
         "**> Unknown annotation type (7) for export", 7},
        {"check box not ticked", withState(bareField(AnnotationData::TypeCheckbox, normal), 2), fonts,
         Outcome::NothingToDraw, ""},
        {"image not on this machine", bareField(AnnotationData::TypeInitials, normal), fonts,
         Outcome::NothingToDraw, ""},
        {"date outside the calendar", withDate(bareField(AnnotationData::TypeDate, normal), INT64_MAX), fonts,
         Outcome::Failed, ""},
        {"no font at all", withText(bareField(AnnotationData::TypeText, normal), "x", "Nope"), boldOnly,
         Outcome::Failed, ""},
        {"font file missing", withText(bareField(AnnotationData::TypeText, normal), "x"), missingFile,
         Outcome::Failed, ""},
        {"font size 0", withText(bareField(AnnotationData::TypeText, normal), "x", "Font1-Regular", 0), fonts,
         Outcome::Failed, ""},
        {"image not a PNG", withImage(bareField(AnnotationData::TypeFreepaint, normal), notPng), fonts,
         Outcome::Failed, ""},
        // 8 points less two 5-point insets would leave no page; the insets go.
        {"text 8 points wide", withText(bareField(AnnotationData::TypeText, {0.1, 0.1, 8 / 712.0, 0.1}), "x"),
         fonts, Outcome::Drawn, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages(std::tmpfile(), &std::fclose);
        ASSERT_TRUE(messages);
        const CQ::FieldPainter painter(c.fonts, messages.get());
        TargetPage target(0);
        ExportField field = c.field;
        if (c.forcedType >= 0)
            field.data.type = c.forcedType;
        const DrawResult result = painter.drawField(target.canvas(), field, TargetCrop, 0);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;

        std::rewind(messages.get());
        std::string printed(256, '\0');
        printed.resize(std::fread(printed.data(), 1, printed.size(), messages.get()));
        if (c.outcome == Outcome::NothingToDraw) {
            EXPECT_EQ(printed, c.printed);
            EXPECT_EQ(result.message, c.printed);
            EXPECT_EQ(target.canvas().content(), "");
        } else if (c.outcome == Outcome::Failed) {
            EXPECT_FALSE(result.message.empty());
        }
    }

    // The highlight of a rectangle that is not finite is passed over too.
    TargetPage target(0);
    const auto field = bareField(AnnotationData::TypeCheckbox, {0.1, nan, 0.1, 0.1});
    EXPECT_EQ(m_painter.drawFieldHighlight(target.canvas(), field, TargetCrop, 0, AuthorBlue).outcome,
              Outcome::NothingToDraw);
    EXPECT_EQ(target.canvas().content(), "");
}

} // namespace
