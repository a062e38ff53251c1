#include "export/TextLines.h"

namespace CQ {

namespace {

constexpr std::string_view LineSeparator = "\xE2\x80\xA8";

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// Bytes of the UTF-8 character that starts `text` (1 for a stray byte),
/// never more than the text holds.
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

/// The white space and line ends that a drawn line does not show at its end.
bool isTrailingBlank(char c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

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
        if (count == 0 && !rest.empty()) {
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
        lines.push_back(TextLine{line, count});
        if (count >= rest.size())
            break;
        rest.remove_prefix(count);
    }
    return lines;
}

} // namespace CQ
