#include "export/TextLines.h"

#include "export/FontMetrics.h"
#include "export/TextShaping.h"

#include <algorithm>
#include <cmath>
#include <optional>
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

namespace {

/// The value a font measure was last asked about, shaped once for every
/// size and every line: its clusters, and where the caller's text ends.
struct ShapedValue
{
    std::string text;
    std::vector<ShapedCluster> clusters;
    const char* end = nullptr;

    /// Shapes `rest`, which ends where the text being laid out ends: the
    /// whole text at the first line of each size, then what follows the
    /// lines before. The text is shaped again only when a whole text other
    /// than the last one is given.
    void prepare(const FontMetrics& font, std::string_view rest)
    {
        const char* const restEnd = rest.data() + rest.size();
        const bool suffix = rest.size() < text.size() && restEnd == end;
        if (suffix)
            return;
        if (rest.size() != text.size() || rest != text) {
            text.assign(rest);
            clusters = shapeClusters(font, rest);
        }
        end = restEnd;
    }
};

/// The bytes of a cluster from a place in a line, and its advance at the
/// size; no bytes when it cannot be told.
struct Step
{
    std::size_t length = 0;
    float advance = 0;
};

/// Stands for "cannot be told" in fitting.
constexpr std::size_t Untold = std::string_view::npos;

/// How many bytes at the start of `rest` fit `width` (LineMeasure), its
/// clusters given one by one by `next` (called with where each starts in
/// `rest`); Untold when `next` cannot tell one.
template <typename Next>
std::size_t fitting(std::string_view rest, bool wordWrap, float width, float spacing, Next next)
{
    float used = 0;
    std::size_t lastBreak = 0;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] == '\n' || rest[i] == '\r')
            return i + 1;
        const Step step = next(i);
        if (step.length == 0)
            return Untold;
        const float advance = step.advance + (i == 0 ? 0.0f : spacing);
        if (step.length == 1 && rest[i] == ' ') {
            // A space at the end of a line hangs past it.
            if (used + advance > width)
                return wordWrap ? i + 1 : i;
            used += advance;
            i += step.length;
            lastBreak = i;
            continue;
        }
        if (used + advance > width)
            return wordWrap ? lastBreak : i;
        used += advance;
        i += step.length;
    }
    return rest.size();
}

} // namespace

SizedMeasure fontMeasure(std::shared_ptr<const FontMetrics> font, float width)
{
    auto shaped = std::make_shared<ShapedValue>();
    return [font = std::move(font), width, shaped](float size) -> LineMeasure {
        const float spacing = charSpace(size);
        return [font, width, size, spacing, shaped](std::string_view rest, bool wordWrap) -> std::size_t {
            const float scale = size / 1000;
            // A line of plain characters needs no shaping: each is its own
            // cluster (FontMetrics::plainAdvance).
            const std::size_t plain = fitting(rest, wordWrap, width, spacing, [&](std::size_t i) {
                std::size_t length = 0;
                const float advance = font->plainAdvance(firstCharacter(rest.substr(i), length));
                return advance < 0 ? Step{} : Step{length, advance * scale};
            });
            if (plain != Untold)
                return plain;
            shaped->prepare(*font, rest);
            const std::size_t offset = shaped->text.size() - rest.size();
            const auto& clusters = shaped->clusters;
            auto cluster = std::lower_bound(
                clusters.begin(), clusters.end(), offset,
                [](const ShapedCluster& c, std::size_t at) { return c.start + c.length <= at; });
            return fitting(rest, wordWrap, width, spacing, [&](std::size_t i) {
                // A line that starts inside a cluster takes its rest.
                while (cluster->start + cluster->length - offset <= i)
                    ++cluster;
                return Step{cluster->start + cluster->length - offset - i, cluster->advance * scale};
            });
        };
    };
}

float baseline(const FontMetrics& font, const Fit& fit)
{
    return fit.top + static_cast<float>(font.ascent()) * fit.points / 1000;
}

float lineWidth(const FontMetrics& font, std::string_view line, float size)
{
    const std::vector<ShapedCluster> clusters = shapeClusters(font, line);
    float width = 0;
    for (const ShapedCluster& cluster : clusters)
        width += cluster.advance * size / 1000;
    if (!clusters.empty())
        width += static_cast<float>(clusters.size() - 1) * charSpace(size);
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

namespace {

/// The lines of `text` at `points` and whether they fit the box's height
/// (and, for a date, its width): what fit and wholeFit search for.
struct Trial
{
    std::vector<TextLine> lines;
    bool narrow = true;
    bool high = true;
};

Trial trial(std::string_view text, float height, bool multiLine, const SizedMeasure& measureAt, float points)
{
    auto [lines, narrow] = linesAt(text, multiLine, measureAt(points));
    const bool high = static_cast<float>(lines.size()) * leading(points) <= height;
    return {std::move(lines), narrow, high};
}

} // namespace

Fit fit(std::string_view text, float height, unsigned size, bool multiLine, const SizedMeasure& measureAt)
{
    const unsigned smallest = size < SmallestSize ? size : SmallestSize;
    const auto whole = [](const Trial& t) { return t.narrow && t.high; };
    const auto at = [&](unsigned points) {
        return trial(text, height, multiLine, measureAt, static_cast<float>(points));
    };
    // The field's own size first, which most values fit; else the largest
    // whole size that fits, found by halving the sizes between (a smaller
    // size never takes more lines).
    Fit laid;
    laid.size = size;
    Trial best = at(size);
    if (!whole(best) && size > smallest && size > 1) {
        unsigned low = std::max(smallest, 1u);
        unsigned high = size - 1;
        bool found = false;
        while (low <= high) {
            const unsigned middle = low + (high - low + 1) / 2;
            Trial tried = at(middle);
            if (whole(tried)) {
                laid.size = middle;
                best = std::move(tried);
                found = true;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        if (!found) {
            laid.size = std::max(smallest, 1u);
            best = at(laid.size);
        }
    }
    laid.whole = whole(best);
    laid.lines = std::move(best.lines);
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
    // The largest size of the steps down from the size fit took, each a
    // twentieth smaller than the one before, at which every line fits the
    // height (a word wider than the box cut at its edge), found by halving
    // the steps; the smallest step when none fits. The steps are the same
    // for every box, so the editor and the outputs, whose boxes may differ
    // by a fraction of a point, meet on the same size.
    const auto fits = [&](const Trial& t) { return t.high && (multiLine || t.narrow); };
    const auto sizeAt = [&](int step) {
        return std::max(static_cast<float>(laid.size) * std::pow(0.95f, static_cast<float>(step)),
                        SmallestOutputSize);
    };
    Trial atSize = trial(text, height, multiLine, measureAt, sizeAt(0));
    if (fits(atSize)) {
        laid.points = sizeAt(0);
        laid.lines = std::move(atSize.lines);
        placeBlock(laid, height);
        return laid;
    }
    int last = 0;
    while (sizeAt(last) > SmallestOutputSize)
        ++last;
    int low = 0; // the largest step known not to fit
    int high = last;
    std::optional<Trial> best;
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        Trial tried = trial(text, height, multiLine, measureAt, sizeAt(middle));
        if (fits(tried)) {
            high = middle;
            best = std::move(tried);
        } else {
            low = middle;
        }
    }
    if (!best)
        best = trial(text, height, multiLine, measureAt, sizeAt(high));
    laid.points = sizeAt(high);
    laid.lines = std::move(best->lines);
    placeBlock(laid, height);
    return laid;
}

} // namespace FieldText

} // namespace CQ
