/*
 * Collects PDF drawing operators as text in one string. Every call but paintXObject() goes through
 * appendOperator(), which writes the operands before the operator, as PDF's postfix syntax wants.
 * The builder keeps no graphics state, so callers must pair save() with restore() and order the
 * calls themselves.
 */
#include "export/ContentBuilder.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace CQ {

std::string formatPdfNumber(double value)
{
    // Infinity and NaN have no PDF notation; to_chars would spell them as words.
    if (!std::isfinite(value))
        return "0";
    // Fixed notation never uses an exponent, so the buffer holds the largest
    // double's 309 digits, its sign, the point and six decimals.
    char buffer[330];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (error != std::errc())
        return "0";
    std::string text(buffer, end);
    // Only zeros after a point may go, or 100 would become 1. 12.5 arrives as "12.500000" and
    // leaves as "12.5"; 3 arrives as "3.000000", shrinks to "3." and then loses the point.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // Small negatives end here too: -0.0000001 rounds to "-0.000000" and is trimmed to "-0".
    if (text == "-0")
        text = "0";
    return text;
}

namespace {

void appendOperator(std::string& out, std::initializer_list<double> operands, std::string_view op)
{
    for (double operand : operands) {
        out += formatPdfNumber(operand);
        out += ' ';
    }
    out += op;
    out += '\n';
}

} // namespace

ContentBuilder& ContentBuilder::save()
{
    appendOperator(m_text, {}, "q");
    return *this;
}

ContentBuilder& ContentBuilder::restore()
{
    appendOperator(m_text, {}, "Q");
    return *this;
}

ContentBuilder& ContentBuilder::transform(const Matrix& m)
{
    appendOperator(m_text, {m.a, m.b, m.c, m.d, m.e, m.f}, "cm");
    return *this;
}

ContentBuilder& ContentBuilder::applyPageRotation(const PageBox& cropBox, int rotation)
{
    // cm multiplies into the current matrix, so this affects only what is drawn afterwards, until
    // the matching restore().
    return transform(pageRotationMatrix(cropBox, rotation));
}

ContentBuilder& ContentBuilder::translate(double x, double y)
{
    appendOperator(m_text, {1, 0, 0, 1, x, y}, "cm");
    return *this;
}

ContentBuilder& ContentBuilder::cmykFill(const Cmyk& colour)
{
    appendOperator(m_text, {colour.cyan, colour.magenta, colour.yellow, colour.black}, "k");
    return *this;
}

ContentBuilder& ContentBuilder::rgbFill(double red, double green, double blue)
{
    appendOperator(m_text, {red, green, blue}, "rg");
    return *this;
}

ContentBuilder& ContentBuilder::lineWidth(double width)
{
    appendOperator(m_text, {width}, "w");
    return *this;
}

ContentBuilder& ContentBuilder::rectangle(double x, double y, double width, double height)
{
    appendOperator(m_text, {x, y, width, height}, "re");
    return *this;
}

ContentBuilder& ContentBuilder::moveTo(double x, double y)
{
    appendOperator(m_text, {x, y}, "m");
    return *this;
}

ContentBuilder& ContentBuilder::lineTo(double x, double y)
{
    appendOperator(m_text, {x, y}, "l");
    return *this;
}

ContentBuilder& ContentBuilder::fill()
{
    // Paints and then ends the current path, so the colour must be set before and a further shape
    // needs a new path.
    appendOperator(m_text, {}, "f");
    return *this;
}

ContentBuilder& ContentBuilder::paintXObject(std::string_view name)
{
    // The name is copied unescaped, so it must already be a valid PDF name: "/Fx0" gives "/Fx0
    // Do".
    m_text += name;
    m_text += " Do\n";
    return *this;
}

} // namespace CQ
