#include "export/ContentBuilder.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include <gtest/gtest.h>

namespace {

// A decimal comma, as many users' locales have.
class CommaPunct : public std::numpunct<char>
{
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Installs a comma locale as the global C++ locale and, when the system has
// one, as the C library's numeric locale; both are put back afterwards.
class CommaLocale
{
public:
    CommaLocale()
        : m_old(std::locale::global(std::locale(std::locale::classic(), new CommaPunct)))
    {
        if (const char* old = std::setlocale(LC_NUMERIC, nullptr))
            m_oldC = old;
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                m_cComma = true;
                break;
            }
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, m_oldC.c_str());
        std::locale::global(m_old);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool cLibraryHasComma() const { return m_cComma; }

private:
    std::locale m_old;
    std::string m_oldC = "C";
    bool m_cComma = false;
};

struct NumberCase
{
    double value;
    const char* expected;
};

const NumberCase numberCases[] = {
    {0, "0"},
    {712, "712"},
    {-276, "-276"},
    {0.5, "0.5"},
    {64 / 255.0, "0.25098"},
    {25 / 255.0, "0.098039"},
    {0.1 * 552, "55.2"},
    {-0.0, "0"},
    {-1e-9, "0"},
    {1e-9, "0"},
    {1234567.125, "1234567.125"},
    {std::numeric_limits<double>::quiet_NaN(), "0"},
    {std::numeric_limits<double>::infinity(), "0"},
    {-std::numeric_limits<double>::infinity(), "0"},
};

// Operands are plain fixed-point numbers a PDF reader accepts: no exponent,
// no trailing zeros, no negative zero, and 0 for values that are not finite.
TEST(ContentBuilder, FormatPdfNumber)
{
    for (const NumberCase& c : numberCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CQ::formatPdfNumber(c.value), c.expected);
    }
}

// The application runs in the user's locale; a decimal comma there must not
// reach the content stream.
TEST(ContentBuilder, NumbersIgnoreTheLocale)
{
    const CommaLocale comma;
    if (!comma.cLibraryHasComma())
        RecordProperty("c_locale", "no comma locale installed; only the C++ global locale was changed");
    for (const NumberCase& c : numberCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CQ::formatPdfNumber(c.value), c.expected);
    }
    CQ::ContentBuilder content;
    content.rgbFill(0.5, 0, 1);
    EXPECT_EQ(content.text(), "0.5 0 1 rg\n");
}

// Each operator is one line of operands and its name, in call order.
TEST(ContentBuilder, WritesOperators)
{
    CQ::ContentBuilder content;
    content.save()
        .applyPageRotation(CQ::PageBox{40, 30, 752, 582}, 90)
        .translate(-276, 319.6)
        .cmykFill({64 / 255.0, 25 / 255.0, 0, 0})
        .rectangle(0, 0, 55.2, 71.2)
        .fill()
        .rgbFill(0, 0, 0)
        .lineWidth(1)
        .moveTo(1.5, 2)
        .lineTo(3, 4.25)
        .paintXObject("/Fx0")
        .restore();
    EXPECT_EQ(content.text(), "q\n"
                              "0 1 -1 0 396 306 cm\n"
                              "1 0 0 1 -276 319.6 cm\n"
                              "0.25098 0.098039 0 0 k\n"
                              "0 0 55.2 71.2 re\n"
                              "f\n"
                              "0 0 0 rg\n"
                              "1 w\n"
                              "1.5 2 m\n"
                              "3 4.25 l\n"
                              "/Fx0 Do\n"
                              "Q\n");
}

} // namespace
