#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CQ {

class FontMetrics;

/// Bytes of the UTF-8 character that starts `text` (1 for a stray byte),
/// never more than the text holds; `text` is not empty.
[[nodiscard]] std::size_t firstCharacterLength(std::string_view text);

/// The character that starts `text` (not empty), its bytes in `length`
/// (firstCharacterLength); U+FFFD for a byte that starts no character.
[[nodiscard]] char32_t firstCharacter(std::string_view text, std::size_t& length);

/// A text field's value as it is drawn: each tab becomes six spaces, each
/// line separator (U+2028) a line feed; one forward scan, inserted text is
/// not scanned again.
[[nodiscard]] std::string expandFieldText(std::string_view text);

/// One drawn line: its text without trailing white space and line ends, and
/// how many bytes of the input it used up (the line, its trailing white space
/// and line end); `cutWord` when the line ends inside a word that was wider
/// than the line.
struct TextLine
{
    std::string_view text;
    std::size_t consumed = 0;
    bool cutWord = false;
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

/// How a text or date field's value is laid into the field's box, one rule
/// for every place that shows it (the editor, the export and so the print):
/// the value is drawn inside the box and never outside it.
///
/// The box is the field's rectangle less FieldText::Inset on the left and the
/// right. Each line takes leading(size) of height; clusters (a letter with its marks, a joined pair) are
/// charSpace(size) apart. The text is broken into lines at
/// the box's width (a date is one line). It is drawn at the field's font
/// size when its lines fit the box's height and no word is wider than the
/// box; otherwise at the largest whole size down to SmallestSize
/// (never above the field's own) at which they do. When even that size
/// leaves the text too large, it is drawn at that size with as many lines as
/// the box holds (at least one), cut at the box's edges, and the fit is not
/// `whole` (the editor marks such a field). The lines stand as one block in
/// the middle of the box's height (at its top when it is higher than the
/// box); each line's baseline is the font's ascent below the line's top.
namespace FieldText {

/// The inset of the text from the field's left and right edges, in points.
constexpr float Inset = 5.0f;
/// The smallest size a text is made smaller to, in points.
constexpr unsigned SmallestSize = 6;

/// The height of one line at `size`.
[[nodiscard]] constexpr float leading(float size)
{
    return size * 17.0f / 12.0f;
}

/// The space after each character at `size`.
[[nodiscard]] constexpr float charSpace(float size)
{
    return size * 0.05f;
}

/// The lines of a text at the box's width with the font at `size`.
using SizedMeasure = std::function<LineMeasure(float size)>;

/// The measure every place that lays a value out uses: the value shaped in
/// `font` (shapeClusters: HarfBuzz's clusters, a letter with its marks or a
/// joined pair each one unit), each cluster's advance at the size,
/// charSpace(size) between two clusters (none after the last), lines at
/// most `width` wide. A line breaks after a line feed (or carriage return);
/// with word wrap after the last space before the first cluster that no
/// longer fits, a space itself never being too wide (it ends the line and is
/// not drawn); without, before the first cluster that no longer fits. The
/// value is shaped once for all sizes and lines: the measure keeps the last
/// text it was given whole, so one measure lays out one text at a time
/// (not from two threads at once).
[[nodiscard]] SizedMeasure fontMeasure(std::shared_ptr<const FontMetrics> font, float width);

/// How wide `line` is drawn in `font` at `size`: its clusters' advances and
/// the spacing between them, as fontMeasure counts them.
[[nodiscard]] float lineWidth(const FontMetrics& font, std::string_view line, float size);

/// The value laid out: its size, its lines (views of the text given) and
/// whether it is drawn whole.
struct Fit
{
    unsigned size = 0;
    /// The size the lines are drawn at: `size`, or less for wholeFit.
    float points = 0;
    std::vector<TextLine> lines;
    bool whole = true;
    /// The distance from the box's top to the first line's top.
    float top = 0;
};

/// The distance from the box's top to the first line's baseline: the
/// first line's top, then `font`'s ascent at the size the lines are drawn
/// at. Every output and the editor put a line's baseline there (and each
/// next one leading() lower), whichever font draws its characters.
[[nodiscard]] float baseline(const FontMetrics& font, const Fit& fit);

/// Lays `text` into a box `height` points high; `multiLine` for a text
/// field (a date is one line). A size of 0 is tried as it is.
[[nodiscard]] Fit fit(std::string_view text, float height, unsigned size, bool multiLine,
                      const SizedMeasure& measureAt);

/// What an output (the export, the print) draws: fit's layout when it is
/// whole; otherwise every character of the value, made smaller than
/// SmallestSize as far as needed (down to SmallestOutputSize, in steps of
/// a twentieth) for all its lines to fit the box's height, a word wider
/// than the box cut where it meets the edge. `whole` stays false then: the value did not fit as fit
/// lays it, and the output and the editor mark it.
[[nodiscard]] Fit wholeFit(std::string_view text, float height, unsigned size, bool multiLine,
                           const SizedMeasure& measureAt);

/// The least size wholeFit makes a value, in points.
constexpr float SmallestOutputSize = 0.25f;

} // namespace FieldText

} // namespace CQ
