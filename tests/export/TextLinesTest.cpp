#include "export/TextLines.h"

#include "export/FontMetrics.h"
#include "export/HpdfDocument.h"
#include "export/HpdfText.h"
#include "export/TextShaping.h"
#include "foundation/FileSystem.h"
#include "support/TestFonts.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace CQ {
namespace {

TEST(ExpandFieldText, ReplacesTabsAndLineSeparatorsInOnePass)
{
    // Tabs become six spaces and U+2028 a line feed; other bytes, including
    // a cut separator and its neighbour U+2029, stay as they are.
    struct Case
    {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a\tb\xE2\x80\xA8"
         "c",
         "a      b\nc"},
        {"\t\t", "            "},
        {"\xE2\x80\xA8\xE2\x80\xA8", "\n\n"},
        {"x\xE2\x80", "x\xE2\x80"},
        {"\xE2\x80\xA9", "\xE2\x80\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(expandFieldText(c.input), c.expected);
    }
}

/// A libharu page with DejaVu Sans at 12 points and the 5 % character
/// spacing of a text field.
class TextLinesOnPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_page = HPDF_AddPage(m_doc.get());
        const char* name =
            HPDF_LoadTTFontFromFile(m_doc.get(), CQ::Test::testRegularFont().c_str(), HPDF_TRUE);
        ASSERT_NE(name, nullptr) << m_doc.errorText();
        HPDF_UseUTFEncodings(m_doc.get());
        HPDF_SetCurrentEncoder(m_doc.get(), "UTF-8");
        const HPDF_Font font = HPDF_GetFont(m_doc.get(), name, "UTF-8");
        ASSERT_NE(font, nullptr) << m_doc.errorText();
        HPDF_Page_SetCharSpace(m_page, 0.6f);
        HPDF_Page_SetFontAndSize(m_page, font, 12);
        ASSERT_FALSE(m_doc.failed()) << m_doc.errorText();
    }

    float widthOf(std::string_view line) const
    {
        return HPDF_Page_TextWidth(m_page, std::string(line).c_str());
    }

    HpdfDocument m_doc;
    HPDF_Page m_page = nullptr;
};

TEST_F(TextLinesOnPage, BreaksAtWordsAndLineFeeds)
{
    // Lines end at line feeds and at the last word that fits, without their
    // trailing blanks; countTextLines counts the same lines.
    struct Case
    {
        std::string text;
        float width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"a\nb\nc", 200, {"a", "b", "c"}},
        {"", 200, {""}},
        {"a \t\n\nb  ", 200, {"a", "", "b"}},
        {"world \xC3\x9Cn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9 \xD0\x96\xD0\xA9 long text wraps here and more",
         307,
         {"world \xC3\x9Cn\xC3\xAF"
          "c\xC3\xB8"
          "d\xC3\xA9 \xD0\x96\xD0\xA9 long text wraps here and",
          "more"}},
        {"one two three", 40, {"one", "two", "three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto lines = breakTextLines(c.text, hpdfLineMeasure(m_page, c.width));
        std::vector<std::string> texts;
        std::size_t consumed = 0;
        for (const auto& line : lines) {
            texts.emplace_back(line.text);
            consumed += line.consumed;
            EXPECT_LE(widthOf(line.text), c.width);
        }
        EXPECT_EQ(texts, c.lines);
        EXPECT_EQ(consumed, c.text.size());
        EXPECT_EQ(countTextLines(c.text, m_page, c.width), c.lines.size());
    }
}

TEST_F(TextLinesOnPage, CutsALongWordOnCharacterBoundaries)
{
    // A word of 60 two-byte letters is wider than 100 points: it is cut into
    // pieces that each fit and each begin a whole character, although
    // libharu's own cut falls inside a character.
    std::string word;
    for (int i = 0; i < 60; ++i)
        word += "\xD0\x96";
    ASSERT_EQ(HPDF_Page_MeasureText(m_page, word.c_str(), 100, HPDF_TRUE, nullptr), 0u);
    ASSERT_EQ(HPDF_Page_MeasureText(m_page, word.c_str(), 100, HPDF_FALSE, nullptr) % 2, 1u);

    const auto lines = breakTextLines(word, hpdfLineMeasure(m_page, 100));
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const auto& line : lines) {
        ASSERT_FALSE(line.text.empty());
        EXPECT_EQ(line.text.size() % 2, 0u);
        EXPECT_EQ(static_cast<unsigned char>(line.text.front()), 0xD0);
        EXPECT_LE(widthOf(line.text), 100.0f);
        joined += line.text;
    }
    EXPECT_EQ(joined, word);
    EXPECT_EQ(countTextLines(word, m_page, 100), lines.size());
}

TEST_F(TextLinesOnPage, ACharacterWiderThanTheLineStillMovesOn)
{
    // At 2 points not even one letter fits: each line takes one whole
    // character, so breaking ends.
    const std::string text = "a\xD0\x96 b";
    const auto lines = breakTextLines(text, hpdfLineMeasure(m_page, 2));
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.emplace_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "\xD0\x96", "", "b"}));
}

/// A measure of a font whose every byte is half the size wide, at `width`
/// points, breaking as libharu does: after a line feed, at the last space
/// that fits with word wrap, else where the next byte no longer fits.
FieldText::SizedMeasure halfEmMeasure(float width)
{
    return [width](float size) -> LineMeasure {
        return [width, size](std::string_view rest, bool wordWrap) -> std::size_t {
            float used = 0;
            std::size_t lastSpace = 0;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == '\n')
                    return i + 1;
                used += size / 2;
                if (used > width)
                    return wordWrap ? lastSpace : i;
                if (rest[i] == ' ')
                    lastSpace = i + 1;
            }
            return rest.size();
        };
    };
}

TEST(FieldTextFit, TheLargestSizeAtWhichTheValueFitsItsBox)
{
    // A value that fits keeps its size; one too high or with a word too
    // wide takes the largest whole size that fits (not below 6, nor above
    // its own); one too large even at 6 keeps the lines the box holds and
    // is not whole. The lines stand in the middle of the box's height.
    struct Case
    {
        const char* name;
        std::string text;
        bool multiLine;
        float width;
        float height;
        unsigned size;
        unsigned fittedSize;
        std::vector<std::string> lines;
        bool whole;
    };
    const Case cases[] = {
        {"fits", "ab cd", true, 100, 20, 12, 12, {"ab cd"}, true},
        {"wraps and fits", "ab cd", true, 20, 40, 12, 12, {"ab", "cd"}, true},
        {"too high", "a\nb\nc", true, 100, 30, 12, 7, {"a", "b", "c"}, true},
        {"a word too wide", "abcdefghij", true, 40, 20, 12, 8, {"abcdefghij"}, true},
        {"two lines made smaller", "aaaa bbbb", true, 40, 30, 12, 10, {"aaaa", "bbbb"}, true},
        {"a date too wide", "11/14/23", false, 30, 20, 12, 7, {"11/14/23"}, true},
        {"too large at 6", "a\nb\nc\nd\ne", true, 100, 20, 12, 6, {"a", "b"}, false},
        {"a word too wide at 6", "abcdefghijklmn", true, 20, 40, 12, 6, {"abcdef", "ghijkl", "mn"}, false},
        {"a size under 6 stays", "a\nb", true, 100, 5, 4, 4, {"a"}, false},
        {"empty", "", true, 100, 20, 12, 12, {""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldText::Fit fit =
            FieldText::fit(c.text, c.height, c.size, c.multiLine, halfEmMeasure(c.width));
        EXPECT_EQ(fit.size, c.fittedSize);
        std::vector<std::string> lines;
        for (const auto& line : fit.lines)
            lines.emplace_back(line.text);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(fit.whole, c.whole);
        const float block =
            static_cast<float>(fit.lines.size()) * FieldText::leading(static_cast<float>(fit.size));
        EXPECT_FLOAT_EQ(fit.top, block < c.height ? (c.height - block) / 2 : 0);
    }
}

TEST(FieldTextFit, AnOutputDrawsEveryCharacterOfAValueThatDoesNotFit)
{
    // Where the editor marks a value as not fitting and shows what the box
    // holds, an output draws all of it: smaller than the smallest size the
    // editor takes, every line inside the box's height, a word wider than
    // the box cut at its edge, and still marked as not whole. A value that
    // fits is drawn as the editor shows it.
    struct Case
    {
        const char* name;
        std::string text;
        bool multiLine;
        float width;
        float height;
    };
    const Case cases[] = {
        {"too many lines", "a\nb\nc\nd\ne", true, 100, 20},
        {"a long word", "abcdefghijklmnopqrstuvwxyz", true, 20, 10},
        {"many words", "one two three four five six seven eight nine ten eleven twelve", true, 30, 12},
        {"a date too wide", "11/14/2023", false, 12, 20},
        {"fits", "ab cd", true, 100, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldText::Fit shown =
            FieldText::fit(c.text, c.height, 12, c.multiLine, halfEmMeasure(c.width));
        const FieldText::Fit drawn =
            FieldText::wholeFit(c.text, c.height, 12, c.multiLine, halfEmMeasure(c.width));
        EXPECT_EQ(drawn.whole, shown.whole);
        std::string all;
        for (const auto& line : drawn.lines)
            all += std::string(line.text);
        std::string expected = c.text;
        expected.erase(
            std::remove_if(expected.begin(), expected.end(), [](char ch) { return ch == ' ' || ch == '\n'; }),
            expected.end());
        all.erase(std::remove(all.begin(), all.end(), ' '), all.end());
        EXPECT_EQ(all, expected);
        EXPECT_LE(static_cast<float>(drawn.lines.size()) * FieldText::leading(drawn.points), c.height);
        if (shown.whole) {
            EXPECT_FLOAT_EQ(drawn.points, static_cast<float>(shown.size));
        } else {
            EXPECT_LT(drawn.points, static_cast<float>(FieldText::SmallestSize));
        }
    }
}

TEST(FieldTextFit, FindsTheSizeByHalvingTheRange)
{
    // A value that fits only at the smallest size, from a field size of 96:
    // the sizes are searched, not tried one by one from the top (90 layouts),
    // and an output's smaller size is searched too.
    int layouts = 0;
    const auto counted = [&](float width) -> FieldText::SizedMeasure {
        return [&layouts, measure = halfEmMeasure(width)](float size) {
            ++layouts;
            return measure(size);
        };
    };
    const FieldText::Fit fit = FieldText::fit("a\nb\nc\nd", 34, 96, true, counted(100));
    EXPECT_EQ(fit.size, 6u);
    EXPECT_TRUE(fit.whole);
    EXPECT_LE(layouts, 9);
    layouts = 0;
    const FieldText::Fit drawn = FieldText::wholeFit("a\nb\nc\nd\ne\nf\ng\nh", 34, 96, true, counted(100));
    EXPECT_FALSE(drawn.whole);
    EXPECT_LE(8 * FieldText::leading(drawn.points), 34.0f);
    EXPECT_GT(8 * FieldText::leading(drawn.points / 0.95f), 34.0f);
    EXPECT_LE(layouts, 24);
}

/// The metrics of the test's regular font (DejaVu Sans).
std::shared_ptr<const FontMetrics> regularFont()
{
    std::string error;
    const auto bytes = FileSystem::readWholeFile(CQ::Test::testRegularFont());
    auto font = bytes ? FontMetrics::fromBytes(*bytes, error) : nullptr;
    EXPECT_TRUE(font) << error;
    return font;
}

TEST(FieldTextShaping, ValuesAreMeasuredAsTheyAreDrawn)
{
    // Marks take no room of their own: a pointed or vowelled word is as wide
    // as its letters, as is a Latin letter with a combining accent. Arabic
    // is measured joined: the phrase takes one line at 12 points in a box
    // 140 points wide (unjoined it would need a smaller size).
    const auto font = regularFont();
    ASSERT_TRUE(font);
    struct Case
    {
        const char* name;
        std::string marked;
        std::string letters;
    };
    const Case cases[] = {
        {"pointed Hebrew", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
        {"vowelled Arabic", "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627",
         "\u0645\u0631\u062D\u0628\u0627"},
        {"combining accent", "cafe\u0301", "cafe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(FieldText::lineWidth(*font, c.marked, 12), FieldText::lineWidth(*font, c.letters, 12),
                    0.01);
    }
    const std::string phrase = "\u0627\u0644\u0645\u0645\u0644\u0643\u0629 "
                               "\u0627\u0644\u0639\u0631\u0628\u064A\u0629 "
                               "\u0627\u0644\u0633\u0639\u0648\u062F\u064A\u0629";
    const FieldText::Fit fit = FieldText::fit(phrase, 20, 12, true, FieldText::fontMeasure(font, 140));
    EXPECT_EQ(fit.size, 12u);
    EXPECT_EQ(fit.lines.size(), 1u);
    EXPECT_TRUE(fit.whole);
}

TEST(FieldTextShaping, PlainCharactersMeasureAsShaped)
{
    // The characters measured without shaping (Latin letters, digits,
    // punctuation) take the room HarfBuzz gives them between two letters;
    // most of Latin-1 and Latin Extended is such in the test's font.
    const auto font = regularFont();
    ASSERT_TRUE(font);
    const float x = font->plainAdvance('x');
    ASSERT_GT(x, 0);
    int plain = 0;
    for (char32_t c = 0x20; c < 0x250; ++c) {
        const float advance = font->plainAdvance(c);
        if (advance < 0)
            continue;
        ++plain;
        std::string between = "x";
        if (c < 0x80) {
            between += static_cast<char>(c);
        } else {
            between += static_cast<char>(0xC0 | (c >> 6));
            between += static_cast<char>(0x80 | (c & 0x3F));
        }
        between += "x";
        const ShapedLine shaped = shapeLine(*font, between);
        EXPECT_NEAR(shaped.width, advance + 2 * x + 2 * ClusterSpacing, 0.01) << static_cast<unsigned>(c);
    }
    EXPECT_GT(plain, 400);
    EXPECT_LT(font->plainAdvance(0x0301), 0); // a combining mark
    EXPECT_LT(font->plainAdvance(0x05D0), 0); // Hebrew
}

} // namespace
} // namespace CQ
