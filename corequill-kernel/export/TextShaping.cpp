#include "export/TextShaping.h"

#include "export/FontMetrics.h"
#include "export/TextLines.h"

#include <algorithm>
#include <fribidi.h>
#include <hb.h>
#include <memory>

namespace CQ {

namespace {

/// Kerning and optional ligatures off, as a letter-spaced line is shaped.
constexpr hb_feature_t Features[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('h', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

struct BufferDeleter
{
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using Buffer = std::unique_ptr<hb_buffer_t, BufferDeleter>;

/// A stretch of characters shaped together: one script, one font, one
/// embedding level.
struct Item
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    bool supplement = false;
    FriBidiLevel level = 0;
};

/// A character of a line: where it starts, and what it is.
struct Character
{
    std::uint32_t start = 0;
    char32_t value = 0;
};

std::vector<Character> charactersOf(std::string_view text)
{
    std::vector<Character> characters;
    characters.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t value = firstCharacter(text.substr(i), length);
        characters.push_back({static_cast<std::uint32_t>(i), value});
        i += length;
    }
    return characters;
}

/// Cuts `characters` (of a text `size` bytes long, none a line end) into
/// items where the script, the font or (with `levels`) the level changes. A
/// character of no script of its own (a space, a digit, a mark) joins the
/// item before it, or the one after at the start.
std::vector<Item> itemsOf(const FontMetrics& font, const std::vector<Character>& characters, std::size_t size,
                          const FriBidiLevel* levels)
{
    hb_unicode_funcs_t* const unicode = hb_unicode_funcs_get_default();
    std::vector<Item> items;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i].value;
        hb_script_t script = hb_unicode_script(unicode, c);
        const bool inherits =
            script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
        const hb_unicode_general_category_t category = hb_unicode_general_category(unicode, c);
        const bool mark = category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
                          category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
                          category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
        const FriBidiLevel level = levels != nullptr ? levels[i] : 0;
        if (!items.empty()) {
            Item& last = items.back();
            if (inherits)
                script = last.script;
            // A mark stays with its letter, in its letter's font.
            const bool supplement = mark ? last.supplement : font.fromSupplement(c);
            if (script == last.script && supplement == last.supplement && level == last.level) {
                last.end = characters[i].start;
                continue;
            }
            if (last.script == HB_SCRIPT_COMMON && supplement == last.supplement && level == last.level) {
                // What came before had no script of its own: it takes this one's.
                last.script = script;
                continue;
            }
            last.end = characters[i].start;
            items.push_back({characters[i].start, 0, script, supplement, level});
            continue;
        }
        items.push_back(
            {characters[i].start, 0, inherits ? HB_SCRIPT_COMMON : script, font.fromSupplement(c), level});
    }
    if (!items.empty())
        items.back().end = static_cast<std::uint32_t>(size);
    return items;
}

/// Shapes `item` of `text` (the rest of the text its context) into `buffer`,
/// right to left when `rightToLeft`; the font that shaped it.
const FontMetrics& shape(const FontMetrics& font, hb_buffer_t* buffer, std::string_view text,
                         const Item& item, bool rightToLeft)
{
    const FontMetrics& used = item.supplement && font.supplement() != nullptr ? *font.supplement() : font;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), item.start,
                       static_cast<int>(item.end - item.start));
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, item.script);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(used.shapingFont(), buffer, Features, std::size(Features));
    return used;
}

bool naturallyRightToLeft(hb_script_t script)
{
    return hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

bool isPlain(const FontMetrics& font, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t c = firstCharacter(text.substr(i), length);
        if (font.plainAdvance(c) < 0 && c != '\n' && c != '\r')
            return false;
        i += length;
    }
    return true;
}

std::vector<ShapedCluster> shapeClusters(const FontMetrics& font, std::string_view text)
{
    std::vector<ShapedCluster> clusters;
    if (isPlain(font, text)) {
        // Each character is its own glyph at its advance.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 0;
            const char32_t c = firstCharacter(text.substr(i), length);
            clusters.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(length),
                                isLineEnd(text[i]) ? 0.0f : font.plainAdvance(c)});
            i += length;
        }
        return clusters;
    }
    Buffer buffer(hb_buffer_create());
    std::vector<std::pair<std::uint32_t, float>> glyphs;
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < text.size() && !isLineEnd(text[lineEnd]))
            ++lineEnd;
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::vector<Character> characters = charactersOf(line);
        for (Item item : itemsOf(font, characters, line.size(), nullptr)) {
            item.start += static_cast<std::uint32_t>(lineStart);
            item.end += static_cast<std::uint32_t>(lineStart);
            const FontMetrics& used =
                shape(font, buffer.get(), text, item, naturallyRightToLeft(item.script));
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
            const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer.get(), &count);
            const float scale = 1000.0f / static_cast<float>(used.unitsPerEm());
            glyphs.clear();
            for (unsigned g = 0; g < count; ++g)
                glyphs.emplace_back(info[g].cluster, static_cast<float>(position[g].x_advance) * scale);
            std::stable_sort(glyphs.begin(), glyphs.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            const std::size_t first = clusters.size();
            for (const auto& [start, advance] : glyphs) {
                if (clusters.size() > first && clusters.back().start == start)
                    clusters.back().advance += advance;
                else
                    clusters.push_back({start, 0, advance});
            }
            for (std::size_t c = first; c < clusters.size(); ++c)
                clusters[c].length =
                    (c + 1 < clusters.size() ? clusters[c + 1].start : item.end) - clusters[c].start;
        }
        if (lineEnd >= text.size())
            break;
        clusters.push_back({static_cast<std::uint32_t>(lineEnd), 1, 0});
        lineStart = lineEnd + 1;
    }
    return clusters;
}

ShapedLine shapeLine(const FontMetrics& font, std::string_view line)
{
    ShapedLine shaped;
    const std::vector<Character> characters = charactersOf(line);
    if (characters.empty())
        return shaped;
    std::vector<FriBidiChar> values(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i)
        values[i] = characters[i].value;
    const auto count = static_cast<FriBidiStrIndex>(values.size());
    std::vector<FriBidiCharType> types(values.size());
    std::vector<FriBidiBracketType> brackets(values.size());
    std::vector<FriBidiLevel> levels(values.size(), 0);
    fribidi_get_bidi_types(values.data(), count, types.data());
    fribidi_get_bracket_types(values.data(), count, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &direction,
                                            levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
    shaped.rightToLeft = FRIBIDI_IS_RTL(direction);

    std::vector<Item> items = itemsOf(font, characters, line.size(), levels.data());
    // The items in the order they show: from the highest level down to the
    // lowest odd one, each run of items at that level or above reversed.
    int highest = 0;
    int lowestOdd = FRIBIDI_BIDI_MAX_RESOLVED_LEVELS + 1;
    for (const Item& item : items) {
        highest = std::max<int>(highest, item.level);
        if ((item.level & 1) != 0)
            lowestOdd = std::min<int>(lowestOdd, item.level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (auto run = items.begin(); run != items.end();) {
            if (run->level < level) {
                ++run;
                continue;
            }
            auto end = run;
            while (end != items.end() && end->level >= level)
                ++end;
            std::reverse(run, end);
            run = end;
        }
    }

    Buffer buffer(hb_buffer_create());
    float pen = 0;
    for (const Item& item : items) {
        const bool rightToLeft = (item.level & 1) != 0;
        const FontMetrics& used = shape(font, buffer.get(), line, item, rightToLeft);
        unsigned glyphs = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &glyphs);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer.get(), &glyphs);
        const float scale = 1000.0f / static_cast<float>(used.unitsPerEm());
        // Glyphs go left to right; a cluster's glyphs in the order typed run
        // the other way in a right-to-left item.
        const auto clusterOf = [&](long g) { return info[g].cluster; };
        for (long g = 0; g < static_cast<long>(glyphs); ++g) {
            const std::uint32_t cluster = clusterOf(g);
            long first = g;
            long last = g;
            while (first > 0 && clusterOf(first - 1) == cluster)
                --first;
            while (last + 1 < static_cast<long>(glyphs) && clusterOf(last + 1) == cluster)
                ++last;
            // The cluster's characters: from its start to the next cluster's
            // in the order typed, or the item's end.
            std::uint32_t next = item.end;
            for (unsigned k = 0; k < glyphs; ++k)
                if (info[k].cluster > cluster && info[k].cluster < next)
                    next = info[k].cluster;
            const std::string_view text = line.substr(cluster, next - cluster);
            const long inCluster = last - first + 1;
            const long typedIndex = rightToLeft ? last - g : g - first;
            // The cluster's first glyph in the order typed (its letter) stands
            // for all its characters, so a reader keeps the marks on it.
            const std::string_view reads = typedIndex == 0 ? text : std::string_view();
            shaped.glyphs.push_back({info[g].codepoint, item.supplement && font.supplement() != nullptr,
                                     pen + static_cast<float>(position[g].x_offset) * scale,
                                     static_cast<float>(position[g].y_offset) * scale, reads, rightToLeft});
            pen += static_cast<float>(position[g].x_advance) * scale;
            // The spacing follows the last glyph of a cluster in the order typed.
            if (typedIndex == inCluster - 1)
                pen += ClusterSpacing;
            // A right-to-left cluster's glyphs go in the order typed, its
            // letter before its marks, where they stay: a reader puts each
            // mark on the letter drawn before it.
            if (rightToLeft && g == last)
                std::reverse(shaped.glyphs.end() - inCluster, shaped.glyphs.end());
        }
    }
    shaped.width = shaped.glyphs.empty() ? 0 : pen - ClusterSpacing;
    return shaped;
}

} // namespace CQ
