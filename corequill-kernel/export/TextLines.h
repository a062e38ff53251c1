#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace CQ {

/// A text field's value as it is drawn: each tab becomes six spaces, each
/// line separator (U+2028) a line feed; one forward scan, inserted text is
/// not scanned again.
[[nodiscard]] std::string expandFieldText(std::string_view text);

/// One drawn line: its text without trailing white space and line ends, and
/// how many bytes of the input it used up (the line, its trailing white space
/// and line end).
struct TextLine
{
    std::string_view text;
    std::size_t consumed = 0;
};

/// How many bytes at the start of `rest` fit on one line: with `wordWrap` at
/// the last word boundary (0 when even the first word does not fit; a line
/// feed ends the line after itself), without it wherever the next byte no
/// longer fits. `rest` always ends where the text given to breakTextLines
/// ends.
using LineMeasure = std::function<std::size_t(std::string_view rest, bool wordWrap)>;

/// Breaks a text into lines: at word boundaries; a word longer than a line is
/// cut where the next character no longer fits, on a UTF-8 character boundary
/// and after at least one character. An empty text is one empty line. The
/// lines view `text`.
[[nodiscard]] std::vector<TextLine> breakTextLines(std::string_view text, const LineMeasure& measure);

} // namespace CQ
