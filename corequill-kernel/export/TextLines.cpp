#include "export/TextLines.h"

#include "export/FontMetrics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace CQ {

namespace {

constexpr std::string_view LineSeparator = "\xE2\x80\xA8";

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The white space and line ends that a drawn line does not show at its end.
bool isTrailingBlank(char c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

std::size_t firstCharacterLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    return length < text.size() ? length : text.size();
}

char32_t firstCharacter(std::string_view text, std::size_t& length)
{
    length = firstCharacterLength(text);
    const auto lead = static_cast<unsigned char>(text.front());
    if (length == 1)
        return lead < 0x80 ? lead : 0xFFFD;
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuationByte(text[i])) {
            length = i;
            return 0xFFFD;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    }
    return value;
}

std::string expandFieldText(std::string_view text)
{
    std::string expanded;
    expanded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\t') {
            expanded += "      ";
            ++i;
        } else if (text.compare(i, LineSeparator.size(), LineSeparator) == 0) {
            expanded += '\n';
            i += LineSeparator.size();
        } else {
            expanded += text[i];
            ++i;
        }
    }
    return expanded;
}

std::vector<TextLine> breakTextLines(std::string_view text, const LineMeasure& measure)
{
    std::vector<TextLine> lines;
    std::string_view rest = text;
    for (;;) {
        std::size_t count = rest.empty() ? 0 : measure(rest, true);
        const bool cutWord = count == 0 && !rest.empty();
        if (cutWord) {
            // The first word alone is wider than the line: cut it where the
            // next character no longer fits. The measure counts bytes, so
            // its cut can fall inside a character; move back to its start.
            count = measure(rest, false);
            while (count > 0 && count < rest.size() && isContinuationByte(rest[count]))
                --count;
            if (count == 0)
                count = firstCharacterLength(rest);
        }
        if (count > rest.size())
            count = rest.size();
        std::string_view line = rest.substr(0, count);
        while (!line.empty() && isTrailingBlank(line.back()))
            line.remove_suffix(1);
        lines.push_back(TextLine{line, count, cutWord && count < rest.size()});
        if (count >= rest.size())
            break;
        rest.remove_prefix(count);
    }
    return lines;
}

namespace FieldText {

SizedMeasure fontMeasure(std::shared_ptr<const FontMetrics> font, float width)
{
    return [font = std::move(font), width](float size) -> LineMeasure {
        const float spacing = charSpace(size);
        return [font, width, size, spacing](std::string_view rest, bool wordWrap) -> std::size_t {
            float used = 0;
            std::size_t lastBreak = 0;
            std::size_t i = 0;
            while (i < rest.size()) {
                if (rest[i] == '\n' || rest[i] == '\r')
                    return i + 1;
                std::size_t length = 0;
                const char32_t character = firstCharacter(rest.substr(i), length);
                const float advance =
                    static_cast<float>(font->advance(character)) * size / 1000 + (i == 0 ? 0.0f : spacing);
                if (character == ' ') {
                    // A space at the end of a line hangs past it.
                    if (used + advance > width)
                        return wordWrap ? i + 1 : i;
                    used += advance;
                    i += length;
                    lastBreak = i;
                    continue;
                }
                if (used + advance > width)
                    return wordWrap ? lastBreak : i;
                used += advance;
                i += length;
            }
            return rest.size();
        };
    };
}

float baseline(const FontMetrics& font, const Fit& fit)
{
    return fit.top + static_cast<float>(font.ascent()) * fit.points / 1000;
}

float lineWidth(const FontMetrics& font, std::string_view line, float size)
{
    float width = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 0;
        const char32_t character = firstCharacter(line.substr(i), length);
        width +=
            static_cast<float>(font.advance(character)) * size / 1000 + (i == 0 ? 0.0f : charSpace(size));
        i += length;
    }
    return width;
}

namespace {

/// The lines of `text` at `size`, and whether they are as wide as the box
/// allows (no word cut, a one-line text within the width).
std::pair<std::vector<TextLine>, bool> linesAt(std::string_view text, bool multiLine,
                                               const LineMeasure& measure)
{
    if (!multiLine) {
        const bool narrow = text.empty() || measure(text, false) >= text.size();
        return {{TextLine{text, text.size(), false}}, narrow};
    }
    std::vector<TextLine> lines = breakTextLines(text, measure);
    const bool narrow =
        std::none_of(lines.begin(), lines.end(), [](const TextLine& line) { return line.cutWord; });
    return {std::move(lines), narrow};
}

/// Stands the lines as one block in the middle of the box's height.
void placeBlock(Fit& laid, float height)
{
    const float block = static_cast<float>(laid.lines.size()) * leading(laid.points);
    laid.top = block < height ? (height - block) / 2 : 0;
}

} // namespace

Fit fit(std::string_view text, float height, unsigned size, bool multiLine, const SizedMeasure& measureAt)
{
    const unsigned smallest = size < SmallestSize ? size : SmallestSize;
    Fit laid;
    for (unsigned at = size;; --at) {
        auto [lines, narrow] = linesAt(text, multiLine, measureAt(static_cast<float>(at)));
        const float needed = static_cast<float>(lines.size()) * leading(static_cast<float>(at));
        laid.size = at;
        laid.lines = std::move(lines);
        laid.whole = narrow && needed <= height;
        if (laid.whole || at <= smallest || at <= 1)
            break;
    }
    const float line = leading(static_cast<float>(laid.size));
    if (!laid.whole && line > 0) {
        // As many lines as the box holds, at least one.
        const auto held = static_cast<std::size_t>(height / line);
        if (laid.lines.size() > held)
            laid.lines.resize(held > 0 ? held : 1);
    }
    laid.points = static_cast<float>(laid.size);
    placeBlock(laid, height);
    return laid;
}

Fit wholeFit(std::string_view text, float height, unsigned size, bool multiLine,
             const SizedMeasure& measureAt)
{
    Fit laid = fit(text, height, size, multiLine, measureAt);
    if (laid.whole)
        return laid;
    // The text's area goes with the square of the size: start where the
    // lines at the smallest size would just fill the height, then each step
    // a twentieth smaller, which stays near the largest size that fits.
    const float needed =
        static_cast<float>(breakTextLines(text, measureAt(static_cast<float>(laid.size))).size()) *
        leading(static_cast<float>(laid.size));
    float start = static_cast<float>(laid.size);
    if (multiLine && needed > height)
        start *= std::sqrt(height / needed);
    for (float at = start;; at *= 0.95f) {
        at = std::max(at, SmallestOutputSize);
        auto [lines, narrow] = linesAt(text, multiLine, measureAt(at));
        const bool fits = static_cast<float>(lines.size()) * leading(at) <= height && (multiLine || narrow);
        if (fits || at <= SmallestOutputSize) {
            laid.points = at;
            laid.lines = std::move(lines);
            break;
        }
    }
    placeBlock(laid, height);
    return laid;
}

} // namespace FieldText

} // namespace CQ
