#include "export/FieldPages.h"

#include "export/FontMetrics.h"
#include "export/HpdfDocument.h"
#include "foundation/FileSystem.h"
#include "support/LogCapture.h"
#include "support/PageRaster.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPng.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace CQ {
namespace {

using CQ::Test::PageRaster;
using CQ::Test::Rgb;
using CQ::Test::TestPngSpec;

/// The page's /MediaBox, read back with qpdf.
std::array<double, 4> mediaBoxOf(const std::string& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("field page", pdf.data(), pdf.size());
    const auto pages = QPDFPageDocumentHelper(document).getAllPages();
    std::array<double, 4> box{};
    if (pages.size() != 1)
        return box;
    auto page = pages.front().getObjectHandle();
    auto mediaBox = page.getKey("/MediaBox");
    for (int i = 0; i < 4 && i < mediaBox.getArrayNItems(); ++i)
        box[static_cast<std::size_t>(i)] = mediaBox.getArrayItem(i).getNumericValue();
    return box;
}

class FieldPages : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.valid()); }

    std::string writeFile(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string writePng(const std::string& name, const TestPngSpec& spec) const
    {
        const std::string png = CQ::Test::makeTestPng(spec);
        EXPECT_FALSE(png.empty());
        return writeFile(name, png);
    }

    /// The image field page of the PNG, rendered; empty when it failed.
    std::optional<PageRaster> renderImage(const TestPngSpec& spec, float width, float height)
    {
        std::string pdf;
        std::string error;
        const bool made = makeImageFieldPage(writePng("image.png", spec), width, height, pdf, error);
        EXPECT_TRUE(made) << error;
        if (!made)
            return std::nullopt;
        return CQ::Test::rasterizePdfBytes(pdf, m_folder.path());
    }

    std::optional<PageRaster> renderText(const std::string& pdf)
    {
        return CQ::Test::rasterizePdfBytes(pdf, m_folder.path());
    }

    /// The page of a text field in black in the test's regular font, drawing what that lacks from
    /// `supplement` when one is named; empty (and the test failed) when it could not be made.
    static std::string textPage(const std::string& text, unsigned size, const TextBox& box,
                                bool multiLine = true, const std::string& supplement = {})
    {
        std::string pdf;
        std::string error;
        EXPECT_TRUE(makeTextFieldPage(text, size, box, Color{}, CQ::Test::testRegularFont(), multiLine, pdf,
                                      error, supplement))
            << error;
        return pdf;
    }

    /// textPage() with the test's supplement font.
    static std::string supplementedTextPage(const std::string& text, unsigned size, const TextBox& box)
    {
        return textPage(text, size, box, true, CQ::Test::testSupplementFont());
    }

    /// Checks that the page is the size of the box.
    static void expectPageIsTheBox(const std::string& pdf, const TextBox& box)
    {
        const auto mediaBox = mediaBoxOf(pdf);
        EXPECT_NEAR(mediaBox[2] - mediaBox[0], box.right - box.left, 0.01);
        EXPECT_NEAR(mediaBox[3] - mediaBox[1], box.top - box.bottom, 0.01);
    }

    /// The text pdftotext reads from the page; nullopt (and the test failed) when it did not run.
    std::optional<std::string> readBack(const std::string& pdf) const
    {
        const std::string path = writeFile("read-back.pdf", pdf);
        const auto text =
            CQ::Test::runProgram({CQ::Test::pdftotextProgram(), "-q", "-enc", "UTF-8", path, "-"});
        EXPECT_TRUE(text && text->exitCode == 0) << (text ? text->output : std::string("not run"));
        if (!text || text->exitCode != 0)
            return std::nullopt;
        return text->output;
    }

    CQ::Test::TempFolder m_folder;
};

TEST_F(FieldPages, ImageIsScaledToFitAndCentred)
{
    // A square image in a field twice as wide as high fills the height and is
    // centred across; a wide image in a tall field fills the width and is
    // centred down. Checked along the middle row and column, 2 px clear of
    // the image's edges.
    struct Case
    {
        const char* name;
        int imageWidth, imageHeight;
        int fieldWidth, fieldHeight;
        double left, right, top, bottom; // the image on the raster
    };
    const Case cases[] = {
        {"square in wide", 64, 64, 200, 100, 50, 150, 0, 100},
        {"wide in tall", 100, 25, 50, 200, 0, 50, 93.75, 106.25},
    };
    const Rgb red{255, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPngSpec spec;
        spec.width = c.imageWidth;
        spec.height = c.imageHeight;
        const auto raster =
            renderImage(spec, static_cast<float>(c.fieldWidth), static_cast<float>(c.fieldHeight));
        ASSERT_TRUE(raster);
        ASSERT_EQ(raster->width(), c.fieldWidth);
        ASSERT_EQ(raster->height(), c.fieldHeight);
        const int row = c.fieldHeight / 2;
        for (int x = 0; x < c.fieldWidth; ++x) {
            if (x >= c.left + 2 && x <= c.right - 2) {
                EXPECT_TRUE(CQ::Test::nearColour(raster->at(x, row), red, 3)) << "column " << x;
            } else if (x <= c.left - 2 || x >= c.right + 2) {
                EXPECT_TRUE(raster->isWhite(x, row)) << "column " << x;
            }
        }
        const int column = c.fieldWidth / 2;
        for (int y = 0; y < c.fieldHeight; ++y) {
            if (y >= c.top + 2 && y <= c.bottom - 2) {
                EXPECT_TRUE(CQ::Test::nearColour(raster->at(column, y), red, 3)) << "row " << y;
            } else if (y <= c.top - 2 || y >= c.bottom + 2) {
                EXPECT_TRUE(raster->isWhite(column, y)) << "row " << y;
            }
        }
    }
}

TEST_F(FieldPages, SixteenBitAndInterlacedImagesShowTheirColour)
{
    // libharu draws 16-bit and interlaced PNGs garbled or not at all; they
    // are converted first and must look like their plain 8-bit twin. A fully
    // transparent one stays transparent (alpha kept).
    TestPngSpec plain;
    plain.colour = {30, 120, 200};
    const auto twin = renderImage(plain, 40, 40);
    ASSERT_TRUE(twin);
    const Rgb expected = twin->at(20, 20);
    ASSERT_TRUE(CQ::Test::nearColour(expected, plain.colour, 3));

    struct Case
    {
        const char* name;
        int bitDepth;
        bool interlaced;
        bool alpha;
        int alphaValue;
        Rgb colour;
    };
    const Case cases[] = {
        {"16-bit RGB", 16, false, false, 255, expected},
        {"interlaced 8-bit RGB", 8, true, false, 255, expected},
        {"interlaced 16-bit RGBA", 16, true, true, 255, expected},
        {"16-bit RGBA, transparent", 16, false, true, 0, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPngSpec spec = plain;
        spec.bitDepth = c.bitDepth;
        spec.interlaced = c.interlaced;
        spec.alpha = c.alpha;
        spec.alphaValue = c.alphaValue;
        const auto raster = renderImage(spec, 40, 40);
        ASSERT_TRUE(raster);
        for (const auto& [x, y] : {std::pair{20, 20}, std::pair{2, 2}, std::pair{37, 37}})
            EXPECT_TRUE(CQ::Test::nearColour(raster->at(x, y), c.colour, 3)) << x << "," << y;
    }
}

TEST_F(FieldPages, ImageFileThatIsNoUsablePngFails)
{
    // Text, a missing file, a cut 16-bit PNG and an 8-bit one with damaged
    // image data (libharu's own loader would end the process on it) each
    // give false with a reason and no page.
    TestPngSpec deep;
    deep.bitDepth = 16;
    const std::string cut = CQ::Test::makeTestPng(deep).substr(0, 60);
    std::string damaged = CQ::Test::makeTestPng(TestPngSpec{});
    ASSERT_GT(damaged.size(), 40u);
    damaged[damaged.size() - 20] ^= 0x55; // inside the last IDAT chunk
    const std::pair<const char*, std::string> cases[] = {
        {"text", writeFile("note.png", "just some text, not an image\n")},
        {"missing", m_folder / "absent.png"},
        {"cut 16-bit", writeFile("cut.png", cut)},
        {"damaged 8-bit", writeFile("damaged.png", damaged)},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        std::string pdf = "stale";
        std::string error;
        EXPECT_FALSE(makeImageFieldPage(path, 40, 40, pdf, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(pdf.empty());
    }
}

const std::string SampleText = "world \xC3\x9Cn\xC3\xAF"
                               "c\xC3\xB8"
                               "d\xC3\xA9 \xD0\x96\xD0\xA9 long text wraps here and more";

TEST_F(FieldPages, WrappedTextStaysInsideTheBox)
{
    // The sample text at 12 points in a 307-point box wraps onto a second
    // line, and no line runs into the last two columns: lines are broken
    // counting the 5 % character spacing.
    TextBox box{0, 0, 307, 100};
    std::string pdf;
    std::string error;
    const Rgb ink{0, 0, 80};
    ASSERT_TRUE(makeTextFieldPage(SampleText, 12, box, Color{0, 0, 80, 255}, CQ::Test::testRegularFont(),
                                  true, pdf, error))
        << error;
    const auto raster = renderText(pdf);
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->width(), 307);
    ASSERT_EQ(raster->height(), 100);

    // The two lines (34 points) stand in the middle of the 100-point box:
    // the first line from row 33, the second 17 points lower; each
    // baseline the ascent (928/1000 em) below its line's top.
    const auto inkInRows = [&](int from, int to) {
        for (int y = from; y <= to; ++y)
            for (int x = 0; x < raster->width(); ++x)
                if (CQ::Test::nearColour(raster->at(x, y), ink, 40))
                    return true;
        return false;
    };
    EXPECT_FALSE(inkInRows(0, 32));
    EXPECT_TRUE(inkInRows(33, 49));
    EXPECT_TRUE(inkInRows(50, 66));
    EXPECT_FALSE(inkInRows(68, 99));
    for (int y = 0; y < raster->height(); ++y)
        for (int x = 305; x < 307; ++x)
            EXPECT_TRUE(raster->isWhite(x, y)) << x << "," << y;
}

/// The width libharu gives `text` in DejaVu Sans at 12 points with 0.6
/// points of character spacing.
float textWidthAt12(const std::string& text)
{
    HpdfDocument doc;
    const HPDF_Page page = HPDF_AddPage(doc.get());
    const char* name = HPDF_LoadTTFontFromFile(doc.get(), CQ::Test::testRegularFont().c_str(), HPDF_TRUE);
    HPDF_UseUTFEncodings(doc.get());
    HPDF_SetCurrentEncoder(doc.get(), "UTF-8");
    HPDF_Page_SetCharSpace(page, 0.6f);
    HPDF_Page_SetFontAndSize(page, HPDF_GetFont(doc.get(), name, "UTF-8"), 12);
    EXPECT_FALSE(doc.failed()) << doc.errorText();
    return HPDF_Page_TextWidth(page, text.c_str());
}

/// A row of the text page tables: a value in a box.
struct TextInBox
{
    const char* name;
    std::string text;
    bool multiLine;
    TextBox box;
};

TEST_F(FieldPages, TextTooLargeForItsBoxIsMadeSmallerInsideIt)
{
    // Three lines do not fit 20 points at 12 points, and a date does not fit
    // a 10-point-wide box: the page stays the box and the text is drawn in
    // it. Text that fits keeps the box too. The page's MediaBox is the box.
    const TextInBox cases[] = {
        {"too high", "a\nb\nc", true, {10, 0, 210, 20}},
        {"fits", "a\nb\nc", true, {10, 0, 210, 100}},
        {"date too wide", "11/14/23", false, {5, 0, 35, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = textPage(c.text, 12, c.box, c.multiLine);
        ASSERT_FALSE(pdf.empty());
        expectPageIsTheBox(pdf, c.box);
        const auto raster = renderText(pdf);
        ASSERT_TRUE(raster);
        int ink = 0;
        for (int y = 0; y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x)
                ink += raster->isWhite(x, y) ? 0 : 1;
        EXPECT_GT(ink, 10);
    }
    EXPECT_GT(textWidthAt12("11/14/23"), 40.0f);
}

/// `text` without its white space.
std::string withoutBlanks(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

TEST_F(FieldPages, ValueTooLongForItsBoxIsDrawnWholeAndReadsBackAsText)
{
    // A value that does not fit its box even at the smallest size the
    // editor offers reaches the export anyway (typed elsewhere, an older
    // version): every character is drawn, smaller, inside the box, reads
    // back from the page as text, and the log says it did not fit.
    std::string sentence;
    while (sentence.size() < 326)
        sentence += "The tenant pays the monthly rent on the first day of each month. ";
    sentence.resize(326);
    const TextInBox cases[] = {
        {"326 characters", sentence, true, {0, 0, 150, 34}},
        {"one word wider than the box", std::string(90, 'w') + " end", true, {0, 0, 40, 16}},
        {"a date too wide", "11/14/2023", false, {0, 0, 12, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQ::Test::LogCapture log;
        const std::string pdf = textPage(c.text, 12, c.box, c.multiLine);
        ASSERT_FALSE(pdf.empty());
        expectPageIsTheBox(pdf, c.box);
        const auto text = readBack(pdf);
        ASSERT_TRUE(text);
        EXPECT_EQ(withoutBlanks(*text), withoutBlanks(c.text));
        EXPECT_TRUE(log.contains("does not fit its box")) << log.text();
    }
}

/// A run of glyphs the one page of `pdf` shows in one TJ: where it starts,
/// its glyph numbers and the text its font's ToUnicode map gives them.
struct ShownRun
{
    double x = 0;
    std::vector<unsigned> glyphs;
    std::string text;
};

/// `hex` (UTF-16 code units, high byte first) as UTF-8.
std::string utf8OfUtf16Hex(const std::string& hex)
{
    std::u16string units;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
        units.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    std::string utf8;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

/// The runs the one page of `pdf` shows, in the order drawn.
std::vector<ShownRun> shownRuns(const std::string& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("field page", pdf.data(), pdf.size());
    auto page = QPDFPageDocumentHelper(document).getAllPages().at(0);
    std::map<unsigned, std::string> unicode;
    auto fonts = page.getAttribute("/Resources", false).getKey("/Font");
    static const std::regex mapped(R"(<([0-9A-Fa-f]{4})> <([0-9A-Fa-f]*)>)");
    for (const std::string& key : fonts.getKeys()) {
        const auto data = fonts.getKey(key).getKey("/ToUnicode").getStreamData(qpdf_dl_generalized);
        const std::string map(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        for (std::sregex_iterator it(map.begin(), map.end(), mapped), end; it != end; ++it)
            unicode.emplace(static_cast<unsigned>(std::stoul((*it)[1].str(), nullptr, 16)),
                            utf8OfUtf16Hex((*it)[2].str()));
    }
    Pl_Buffer buffer("content");
    page.pipeContents(&buffer);
    std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    const std::string content(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    static const std::regex shown(R"(([-0-9.]+) [-0-9.]+ Tm \[([^\]]*)\] TJ)");
    static const std::regex code(R"(<([0-9A-Fa-f]{4})>)");
    std::vector<ShownRun> runs;
    for (std::sregex_iterator it(content.begin(), content.end(), shown), end; it != end; ++it) {
        ShownRun run;
        run.x = std::stod((*it)[1].str());
        const std::string codes = (*it)[2].str();
        for (std::sregex_iterator g(codes.begin(), codes.end(), code); g != end; ++g) {
            const auto glyph = static_cast<unsigned>(std::stoul((*g)[1].str(), nullptr, 16));
            run.glyphs.push_back(glyph);
            run.text += unicode[glyph];
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

TEST_F(FieldPages, RightToLeftTextIsDrawnInTheOrderItShows)
{
    // Hebrew is typed first letter first and read from the right: the page
    // shows its letters in visual order (the last typed leftmost), a line
    // that reads right to left at the box's right edge; digits and Latin
    // words inside keep their own order, and a left-to-right line stays at
    // the left edge.
    struct Case
    {
        const char* name;
        std::string text;
        std::string shown;
        bool atRight;
    };
    const Case cases[] = {
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", "\u05DD\u05D5\u05DC\u05E9", true},
        {"Hebrew with a number", "\u05E9\u05DC\u05D5\u05DD 42", "42 \u05DD\u05D5\u05DC\u05E9", true},
        {"Latin with a Hebrew word", "pay \u05E9\u05DC\u05D5\u05DD now", "pay \u05DD\u05D5\u05DC\u05E9 now",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = textPage(c.text, 12, {0, 0, 200, 30});
        ASSERT_FALSE(pdf.empty());
        const auto runs = shownRuns(pdf);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].text, c.shown);
        if (c.atRight)
            EXPECT_GT(runs[0].x, 100);
        else
            EXPECT_EQ(runs[0].x, 0);
    }
}

TEST_F(FieldPages, ArabicIsDrawnJoined)
{
    // An Arabic word is drawn as the editor shows it: its letters in their
    // joined forms, in visual order, at the right edge, and reads back as
    // typed.
    const std::string typed = "\u0633\u0644\u0627\u0645"; // salam
    const std::string pdf = textPage(typed, 12, {0, 0, 200, 30});
    ASSERT_FALSE(pdf.empty());
    const auto runs = shownRuns(pdf);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GT(runs[0].x, 100);
    // The seen in its initial form, not the one it has on its own.
    std::string error;
    const auto bytes = FileSystem::readWholeFile(CQ::Test::testRegularFont());
    ASSERT_TRUE(bytes);
    const auto font = FontMetrics::fromBytes(*bytes, error);
    ASSERT_TRUE(font) << error;
    EXPECT_NE(runs[0].glyphs.back(), font->glyphOf(U'\u0633'));
    // The lam-alef pair joins into one form: fewer glyphs than letters.
    EXPECT_EQ(runs[0].glyphs.size(), 3u);
    // The joined pair reads as its letters in the order shown, as a reader
    // takes a right-to-left run back into the order typed.
    EXPECT_EQ(runs[0].text, "\u0645\u0627\u0644\u0633");
    const auto text = readBack(pdf);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(typed), std::string::npos) << *text;
}

TEST_F(FieldPages, CharactersBeyondTheBasicPlaneAreDrawnAndReadBack)
{
    // A smiley and a mathematical letter the field's font has are drawn
    // with their glyphs, and read back as typed.
    const std::string typed = "Thanks \U0001F600 \U0001D538";
    const std::string pdf = textPage(typed, 24, {0, 0, 300, 40});
    ASSERT_FALSE(pdf.empty());
    const auto text = readBack(pdf);
    ASSERT_TRUE(text);
    EXPECT_EQ(withoutBlanks(*text), withoutBlanks(typed));
    const auto inkOf = [&](const std::string& pdf) {
        const auto raster = renderText(pdf);
        int dark = 0;
        for (int y = 0; raster && y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x)
                dark += raster->isDark(x, y) ? 1 : 0;
        return dark;
    };
    const int thanks = inkOf(textPage("Thanks", 24, {0, 0, 300, 40}));
    EXPECT_GT(inkOf(pdf), thanks + thanks / 4);
}

TEST_F(FieldPages, MarksAreDrawnOnTheirLetters)
{
    // A vowel mark stands over or under its own letter: the marked letter's
    // ink spans the letter's columns (no mark beside it, none cut off at the
    // box's edge) and holds more ink than the letter alone.
    struct Case
    {
        const char* name;
        std::string marked;
        std::string letter;
    };
    const Case cases[] = {
        {"Hebrew bet with qamats", "\u05D1\u05B8", "\u05D1"},
        {"Hebrew shin with its dot and qamats", "\u05E9\u05C1\u05B8", "\u05E9"},
        {"Arabic beh with fatha", "\u0628\u064E", "\u0628"},
        {"Latin e with an acute", "e\u0301", "e"},
    };
    struct Ink
    {
        int dark = 0;
        int left = 1 << 20;
        int right = -1;
    };
    const auto inkOf = [&](const std::string& text) {
        Ink ink;
        const auto raster = renderText(textPage(text, 48, {0, 0, 80, 80}));
        for (int y = 0; raster && y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x)
                if (raster->isDark(x, y)) {
                    ++ink.dark;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                }
        return ink;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ink marked = inkOf(c.marked);
        const Ink letter = inkOf(c.letter);
        EXPECT_GT(marked.dark, letter.dark + letter.dark / 20);
        EXPECT_GE(marked.left, letter.left - 3);
        EXPECT_LE(marked.right, letter.right + 3);
    }
}

TEST_F(FieldPages, ChineseAndJapaneseAreDrawnFromTheSupplementFont)
{
    // Characters the field's font has no glyph for come from the supplement
    // font, embedded in the page: the value reads back whole, and it shows
    // real glyphs, so two different words look different (the font's
    // missing glyph would draw both as the same boxes).
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"Chinese", "\u4E2D\u6587\u5408\u540C"},
        {"Japanese", "\u65E5\u672C\u8A9E\u306E\u5951\u7D04\u66F8"},
        {"mixed with Latin", "Total \u5408\u8A08 100 \u5186"},
    };
    std::vector<PageRaster> rasters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = supplementedTextPage(c.text, 12, {0, 0, 200, 30});
        ASSERT_FALSE(pdf.empty());
        EXPECT_NE(pdf.find("DroidSansFallback"), std::string::npos);
        const auto text = readBack(pdf);
        ASSERT_TRUE(text);
        EXPECT_EQ(withoutBlanks(*text), withoutBlanks(c.text));
        auto raster = renderText(pdf);
        ASSERT_TRUE(raster);
        rasters.push_back(std::move(*raster));
    }
    int differing = 0;
    for (int y = 0; y < rasters[0].height(); ++y)
        for (int x = 0; x < rasters[0].width(); ++x)
            differing += CQ::Test::nearColour(rasters[0].at(x, y), rasters[1].at(x, y), 40) ? 0 : 1;
    EXPECT_GT(differing, 40);

    // A character built of parts (two radicals) keeps them: it is drawn.
    {
        const std::string pdf = supplementedTextPage("\u8A08", 24, {0, 0, 40, 40});
        ASSERT_FALSE(pdf.empty());
        const auto raster = renderText(pdf);
        ASSERT_TRUE(raster);
        int dark = 0;
        for (int y = 0; y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x)
                dark += raster->isDark(x, y) ? 1 : 0;
        EXPECT_GT(dark, 30);
    }

    // Latin text needs no supplement: the supplement is not embedded.
    const std::string pdf = supplementedTextPage("Total 100", 12, {0, 0, 200, 30});
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(pdf.find("DroidSansFallback"), std::string::npos);
}

TEST_F(FieldPages, LettersBuiltOfPartsKeepEveryPart)
{
    // A letter the font builds of other glyphs, some of them built of parts
    // in turn, keeps every part in the embedded font: it shows more ink
    // than its base letter alone, and reads back as typed. Cyrillic yo is a
    // Cyrillic ie (itself a Latin e) with a dieresis; u with dieresis and
    // macron is a u with dieresis with a macron; the Arabic alef with hamza
    // below is drawn in its own form, whose hamza is built of parts.
    struct Case
    {
        const char* name;
        std::string built;
        std::string base;
        std::string reads; // as pdftotext reads the drawn form back, its direction marks aside
    };
    const Case cases[] = {
        {"e with dieresis", "\u00EB", "e", "\u00EB"},
        {"Cyrillic yo", "\u0451", "\u0435", "\u0451"},
        {"u with dieresis and macron", "\u01D6", "u", "\u01D6"},
        {"Arabic alef with hamza below", "\u0625", "\u0627", "\u0625"},
    };
    const auto inkOf = [&](const std::string& text) {
        std::string pdf;
        std::string error;
        EXPECT_TRUE(makeTextFieldPage(text, 48, {0, 0, 80, 80}, Color{}, CQ::Test::testRegularFont(), true,
                                      pdf, error))
            << error;
        const auto raster = renderText(pdf);
        EXPECT_TRUE(raster);
        int dark = 0;
        for (int y = 0; raster && y < raster->height(); ++y)
            for (int x = 0; x < raster->width(); ++x)
                dark += raster->isDark(x, y) ? 1 : 0;
        const std::string path = writeFile("built.pdf", pdf);
        const auto read =
            CQ::Test::runProgram({CQ::Test::pdftotextProgram(), "-q", "-enc", "UTF-8", path, "-"});
        // pdftotext wraps a right-to-left run in embedding marks (U+202B ... U+202C).
        std::string readBack = read ? withoutBlanks(read->output) : std::string();
        for (const std::string mark : {"\u202B", "\u202C"})
            for (std::size_t at = readBack.find(mark); at != std::string::npos; at = readBack.find(mark))
                readBack.erase(at, mark.size());
        return std::make_pair(dark, readBack);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [built, read] = inkOf(c.built);
        const int base = inkOf(c.base).first;
        EXPECT_GT(base, 50);
        EXPECT_GT(built, base + base / 20) << "base " << base;
        EXPECT_EQ(read, c.reads);
    }
}

TEST_F(FieldPages, TextPageEmbedsOnlyTheGlyphsItDraws)
{
    // The embedded font keeps the glyphs the page draws, and their parts,
    // not the whole font: a page of a short Latin value is a small part of
    // the font file (some 740 kB; every glyph kept made it near 400 kB).
    std::string pdf;
    std::string error;
    ASSERT_TRUE(makeTextFieldPage("Total 100", 12, {0, 0, 200, 30}, Color{}, CQ::Test::testRegularFont(),
                                  true, pdf, error, CQ::Test::testSupplementFont()))
        << error;
    EXPECT_LT(pdf.size(), 150'000u);
}

TEST_F(FieldPages, TextPageFailsWithItsReason)
{
    // A missing font file, a size of 0 or above 600, a box under 3 points
    // wide (recorded by libharu) and a NaN side (which libharu lets pass):
    // each gives false with its reason and no page.
    struct Case
    {
        const char* name;
        std::string fontFile;
        unsigned size;
        TextBox box;
        const char* reason;
    };
    const Case cases[] = {
        {"missing font", m_folder / "absent.ttf", 12, {0, 0, 100, 50}, "cannot read the font file"},
        {"size 0", CQ::Test::testRegularFont(), 0, {0, 0, 100, 50}, "is not between 1 and 600 points"},
        {"size 601", CQ::Test::testRegularFont(), 601, {0, 0, 100, 50}, "is not between 1 and 600 points"},
        {"narrow box", CQ::Test::testRegularFont(), 12, {0, 0, 2, 50}, "libharu error 0x"},
        {"NaN side", CQ::Test::testRegularFont(), 12, {0, 0, std::nanf(""), 50}, "not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextBox box = c.box;
        std::string pdf = "stale";
        std::string error;
        EXPECT_FALSE(makeTextFieldPage("x", c.size, box, Color{}, c.fontFile, true, pdf, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(pdf.empty());
    }
}

} // namespace
} // namespace CQ
