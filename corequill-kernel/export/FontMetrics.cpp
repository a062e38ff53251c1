/*
 * Parses a TrueType file's head, hhea, hmtx and cmap tables into a character-to-glyph lookup and
 * metrics in thousandths of an em, and keeps a HarfBuzz font over its own copy of the bytes.
 * fromBytes() does the parsing up front, so later queries only look into filled tables. Those
 * queries rest on glyphOf(), where 0 means no glyph; a joined supplement font is asked only then.
 * The plain Latin advances are worked out last, because they need the glyph map, the units per em
 * and the shaping font.
 */
#include "export/FontMetrics.h"

#include <algorithm>
#include <hb-ot.h>
#include <hb.h>
#include <initializer_list>
#include <iterator>
#include <optional>

namespace CQ {

namespace {

// One past U+FFFF. Characters below it index m_basicGlyphs directly; the others are searched for
// in m_groups.
constexpr char32_t BasicPlaneEnd = 0x10000;

/// Big-endian reads inside one font file; a read past its end fails the file.
class FontReader
{
public:
    explicit FontReader(std::string_view bytes)
        : m_bytes(bytes)
    {}

    // Compares by subtraction because offset + length could wrap for large values; the first test
    // keeps the subtraction from going below zero.
    [[nodiscard]] bool fits(std::size_t offset, std::size_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    // Does no bounds check itself, so the range must already have passed fits() or lie within the
    // `least` bytes asked of table(). `length` is at most 4, the width of the result.
    [[nodiscard]] std::uint32_t read(std::size_t offset, std::size_t length) const
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value = (value << 8) | static_cast<unsigned char>(m_bytes[offset + i]);
        return value;
    }

    [[nodiscard]] std::uint16_t u16(std::size_t offset) const
    {
        return static_cast<std::uint16_t>(read(offset, 2));
    }

    [[nodiscard]] std::uint32_t u32(std::size_t offset) const { return read(offset, 4); }

    /// The offset of table `tag`, when it is there and `least` bytes of it fit.
    [[nodiscard]] std::optional<std::size_t> table(std::string_view tag, std::size_t least) const
    {
        if (!fits(0, 12))
            return std::nullopt;
        // The 12-byte file header holds the table count at byte 4, and 16-byte records follow it:
        // tag, checksum, offset, length. The third record (i = 2) starts at 12 + 32 = 44.
        const std::size_t count = u16(4);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t record = 12 + i * 16;
            if (!fits(record, 16))
                return std::nullopt;
            if (m_bytes.substr(record, 4) != tag)
                continue;
            const std::size_t offset = u32(record + 8);
            const std::size_t length = u32(record + 12);
            // The whole stated length must fit, not just `least` bytes, so a table cut off by the
            // end of the file counts as absent.
            if (length < least || !fits(offset, length))
                return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }

private:
    std::string_view m_bytes;
};

/// The characters plainAdvance may answer for: Latin letters, digits,
/// punctuation and spaces, no marks among them.
constexpr char32_t PlainEnd = 0x250;

/// Whether the font's shaping of Latin and of the default script, with
/// kerning and optional ligatures off, can change only marks and glyph
/// compositions (ccmp, mark, mkmk): no feature of its tables that is on by
/// default substitutes or moves letters by their context.
bool latinShapingTouchesOnlyMarks(hb_face_t* face)
{
    // Features that cannot disturb a letter's plain advance: ccmp, mark and mkmk touch marks and
    // compositions, kern and the ligature features are switched off when findPlainAdvances()
    // shapes, and aalt, salt and case are off unless asked for. Any other tag, such as calt, makes
    // the answer false.
    const struct
    {
        hb_tag_t table;
        std::initializer_list<hb_tag_t> harmless;
    } tables[] = {
        {HB_OT_TAG_GSUB,
         {HB_TAG('c', 'c', 'm', 'p'), HB_TAG('l', 'i', 'g', 'a'), HB_TAG('c', 'l', 'i', 'g'),
          HB_TAG('d', 'l', 'i', 'g'), HB_TAG('h', 'l', 'i', 'g'), HB_TAG('a', 'a', 'l', 't'),
          HB_TAG('s', 'a', 'l', 't'), HB_TAG('c', 'a', 's', 'e')}},
        {HB_OT_TAG_GPOS,
         {HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'a', 'r', 'k'), HB_TAG('m', 'k', 'm', 'k')}},
    };
    for (const auto& table : tables) {
        for (const hb_tag_t script : {HB_TAG('l', 'a', 't', 'n'), HB_TAG('D', 'F', 'L', 'T')}) {
            unsigned index = 0;
            if (!hb_ot_layout_table_find_script(face, table.table, script, &index))
                continue;
            hb_tag_t features[64];
            unsigned count = std::size(features);
            hb_ot_layout_language_get_feature_tags(face, table.table, index,
                                                   HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX, 0, &count, features);
            // A full array may mean that more features exist than were returned, so the font is
            // treated as one that can change letters.
            if (count == std::size(features))
                return false;
            for (unsigned i = 0; i < count; ++i)
                if (std::find(table.harmless.begin(), table.harmless.end(), features[i]) ==
                    table.harmless.end())
                    return false;
        }
    }
    return true;
}

} // namespace

// The HarfBuzz objects over one font file. The blob reads `bytes` in place, so `bytes` must be
// declared before it and stay unchanged; copying is deleted because each handle is released once,
// in the destructor.
struct FontMetrics::Shaping
{
    explicit Shaping(std::string_view fileBytes)
        : bytes(fileBytes)
        , blob(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                              nullptr, nullptr))
        , face(hb_face_create(blob, 0))
        , font(hb_font_create(face))
    {
        hb_face_make_immutable(face);
        const auto units = static_cast<int>(hb_face_get_upem(face));
        // With the scale set to the units per em, shaped positions come out in font units. This
        // must precede hb_font_make_immutable(), after which HarfBuzz ignores setters.
        hb_font_set_scale(font, units, units);
        hb_font_make_immutable(font);
    }
    ~Shaping()
    {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    Shaping(const Shaping&) = delete;
    Shaping& operator=(const Shaping&) = delete;

    const std::string bytes;
    hb_blob_t* const blob;
    hb_face_t* const face;
    hb_font_t* const font;
};

std::shared_ptr<const FontMetrics> FontMetrics::fromBytes(std::string_view bytes, std::string& error)
{
    const FontReader font(bytes);
    const auto head = font.table("head", 54);
    const auto hhea = font.table("hhea", 36);
    // No minimum size here: the bytes needed depend on the metric count in hhea, and are checked
    // once that is read.
    const auto hmtx = font.table("hmtx", 0);
    const auto cmap = font.table("cmap", 4);
    if (!head || !hhea || !hmtx || !cmap) {
        error = "not a TrueType font with head, hhea, hmtx and cmap tables";
        return nullptr;
    }
    const std::uint32_t unitsPerEm = font.u16(*head + 18);
    const std::size_t metricCount = font.u16(*hhea + 34);
    if (unitsPerEm == 0 || metricCount == 0 || !font.fits(*hmtx, metricCount * 4)) {
        error = "the font's horizontal metrics do not fit the file";
        return nullptr;
    }

    std::shared_ptr<FontMetrics> metrics(new FontMetrics());
    // Reads a signed 16-bit value and scales it to thousandths of an em, truncating toward zero:
    // at 2048 units per em, 1900 becomes 927 and -500 becomes -244.
    const auto thousandths = [&](std::size_t offset) {
        return int(std::int16_t(font.u16(offset))) * 1000 / int(unitsPerEm);
    };
    // m_ascent is unsigned, so a negative ascent is held at 0 rather than wrapping to a huge
    // value; the descent keeps its sign.
    metrics->m_ascent = static_cast<unsigned>(std::max(0, thousandths(*hhea + 4)));
    metrics->m_descent = thousandths(*hhea + 6);
    metrics->m_box = {thousandths(*head + 36), thousandths(*head + 38), thousandths(*head + 40),
                      thousandths(*head + 42)};
    metrics->m_unitsPerEm = unitsPerEm;
    metrics->m_advances.reserve(metricCount);
    // Each hmtx entry is 4 bytes, the advance first and then a side bearing that is not used. At
    // 2048 units per em, an advance of 1229 is stored as 600.
    for (std::size_t glyph = 0; glyph < metricCount; ++glyph)
        metrics->m_advances.push_back(
            static_cast<std::uint16_t>(font.u16(*hmtx + glyph * 4) * 1000u / unitsPerEm));

    // The Unicode subtables: the full repertoire (format 12) where the font
    // has one, else the basic plane (format 4).
    std::optional<std::size_t> basic;
    std::optional<std::size_t> full;
    const std::size_t subtables = font.u16(*cmap + 2);
    for (std::size_t i = 0; i < subtables; ++i) {
        const std::size_t record = *cmap + 4 + i * 8;
        if (!font.fits(record, 8))
            break;
        const std::uint16_t platform = font.u16(record);
        const std::uint16_t encoding = font.u16(record + 2);
        // Subtable offsets count from the start of cmap, not of the file. One that points outside
        // the file is skipped, and the search goes on.
        const std::size_t offset = *cmap + font.u32(record + 4);
        if (!font.fits(offset, 2))
            continue;
        // Platform 0 is Unicode; platform 3 is Windows, whose encodings 1 and 10 are the basic
        // plane and the full repertoire. The first usable subtable of each format wins.
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        const std::uint16_t format = font.u16(offset);
        if (unicode && format == 12 && !full)
            full = offset;
        else if (unicode && format == 4 && !basic)
            basic = offset;
    }

    // Starts with glyph 0, the missing glyph, for all 65,536 basic characters, so those that no
    // range covers read as absent.
    metrics->m_basicGlyphs.assign(BasicPlaneEnd, 0);
    if (full && font.fits(*full, 16)) {
        const std::size_t groups = font.u32(*full + 12);
        for (std::size_t i = 0; i < groups && font.fits(*full + 16 + i * 12, 12); ++i) {
            const std::size_t at = *full + 16 + i * 12;
            const Group group{font.u32(at), font.u32(at + 4), font.u32(at + 8)};
            if (group.last < group.first)
                continue;
            // The part of a group below U+10000 is spread into the direct table. A group crossing
            // that limit, say U+FFF0 to U+1000F, fills the table up to U+FFFF and is also kept
            // whole in m_groups.
            for (char32_t c = group.first; c <= group.last && c < BasicPlaneEnd; ++c)
                metrics->m_basicGlyphs[c] = static_cast<std::uint16_t>(group.glyph + (c - group.first));
            if (group.last >= BasicPlaneEnd)
                metrics->m_groups.push_back(group);
        }
    } else if (basic && font.fits(*basic, 14)) {
        // The header stores twice the segment count. Four arrays of 2-byte entries follow, with 2
        // bytes of padding after the first: for 3 segments they start at 14, 22, 28 and 34 and end
        // at 40, which is 14 + 3 * 8 + 2.
        const std::size_t segments = font.u16(*basic + 6) / 2;
        const std::size_t ends = *basic + 14;
        const std::size_t starts = ends + segments * 2 + 2;
        const std::size_t deltas = starts + segments * 2;
        const std::size_t rangeOffsets = deltas + segments * 2;
        if (!font.fits(ends, segments * 8 + 2)) {
            error = "the font's character map does not fit the file";
            return nullptr;
        }
        for (std::size_t s = 0; s < segments; ++s) {
            const char32_t end = font.u16(ends + s * 2);
            const char32_t start = font.u16(starts + s * 2);
            const std::uint16_t delta = font.u16(deltas + s * 2);
            const std::size_t rangeOffset = font.u16(rangeOffsets + s * 2);
            // U+FFFF is left out because the format's closing segment uses it as an end marker.
            for (char32_t c = start; c <= end && c != 0xFFFF; ++c) {
                std::uint16_t glyph = 0;
                if (rangeOffset == 0) {
                    // The sum is meant to wrap at 65,536, which lets a delta act as negative:
                    // character 65 with delta 65507 gives glyph 36.
                    glyph = static_cast<std::uint16_t>(c + delta);
                } else {
                    // The range offset counts from the position of its own entry in the array.
                    // With an offset of 8, the third character of the segment is read 8 + 4 = 12
                    // bytes after that entry. A stored 0 means no glyph, so the delta is not added
                    // to it.
                    const std::size_t at = rangeOffsets + s * 2 + rangeOffset + (c - start) * 2;
                    if (font.fits(at, 2) && font.u16(at) != 0)
                        glyph = static_cast<std::uint16_t>(font.u16(at) + delta);
                }
                metrics->m_basicGlyphs[c] = glyph;
            }
        }
    } else {
        error = "the font has no Unicode character map";
        return nullptr;
    }
    // Shaping copies the bytes, so the caller's view need not outlive this call. It has to exist
    // before findPlainAdvances(), which shapes with it.
    metrics->m_shaping = std::make_shared<const Shaping>(bytes);
    metrics->findPlainAdvances();
    return metrics;
}

std::uint16_t FontMetrics::glyphOf(char32_t character) const
{
    if (character < BasicPlaneEnd)
        return m_basicGlyphs[character];
    // Finds the first group starting after the character; the one before it is the only candidate.
    // This needs m_groups in ascending order, which is the order format 12 prescribes and
    // fromBytes() keeps.
    const auto group = std::upper_bound(m_groups.begin(), m_groups.end(), character,
                                        [](char32_t c, const Group& g) { return c < g.first; });
    if (group == m_groups.begin())
        return 0;
    const Group& found = *std::prev(group);
    if (character > found.last)
        return 0;
    return static_cast<std::uint16_t>(found.glyph + (character - found.first));
}

// Leaves `main` untouched and returns a copy that shares its Shaping. The copied plain advances
// stay valid, since they exist only for characters `main` has a glyph for. Without a supplement
// `main` itself comes back, null included.
std::shared_ptr<const FontMetrics> FontMetrics::withSupplement(const std::shared_ptr<const FontMetrics>& main,
                                                               std::shared_ptr<const FontMetrics> supplement)
{
    if (!main || !supplement)
        return main;
    std::shared_ptr<FontMetrics> joined(new FontMetrics(*main));
    joined->m_supplement = std::move(supplement);
    return joined;
}

bool FontMetrics::fromSupplement(char32_t character) const
{
    return m_supplement && glyphOf(character) == 0 && m_supplement->hasGlyph(character);
}

// A character that neither font has gets the advance of this font's glyph 0.
unsigned FontMetrics::advance(char32_t character) const
{
    if (fromSupplement(character))
        return m_supplement->advance(character);
    return glyphAdvance(glyphOf(character));
}

// Fills m_plainAdvances with the advances of characters that shaping leaves alone; -1 marks those
// without a plain answer, and all stay so when the font's features rule it out.
void FontMetrics::findPlainAdvances()
{
    m_plainAdvances.assign(PlainEnd, -1.0f);
    if (!latinShapingTouchesOnlyMarks(m_shaping->face))
        return;
    // Every candidate the font has, shaped in one line: each must come out
    // as its own glyph, at its advance, not moved.
    std::vector<std::uint32_t> candidates;
    hb_unicode_funcs_t* const unicode = hb_unicode_funcs_get_default();
    for (char32_t c = 0x20; c < PlainEnd; ++c) {
        const hb_unicode_general_category_t category = hb_unicode_general_category(unicode, c);
        if (glyphOf(c) != 0 && category != HB_UNICODE_GENERAL_CATEGORY_CONTROL &&
            category != HB_UNICODE_GENERAL_CATEGORY_FORMAT &&
            category != HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK)
            candidates.push_back(c);
    }
    hb_buffer_t* const buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, candidates.data(), static_cast<int>(candidates.size()), 0, -1);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    // At this level HarfBuzz does not merge a mark's cluster into its base, so each glyph's
    // cluster still tells which candidate it came from.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    static const hb_feature_t off[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('h', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_shape(m_shaping->font, buffer, off, std::size(off));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
    // A different glyph count means something was composed or split, so glyph i no longer stands
    // for candidate i and no advance is recorded.
    if (count == candidates.size()) {
        // Keeps the fraction that m_advances drops: 1229 units at 2048 per em give about 600.1
        // here, not 600.
        const float scale = 1000.0f / static_cast<float>(m_unitsPerEm);
        for (unsigned i = 0; i < count; ++i) {
            const char32_t c = candidates[i];
            if (info[i].cluster == i && info[i].codepoint == glyphOf(c) && position[i].x_offset == 0 &&
                position[i].y_offset == 0)
                m_plainAdvances[c] = static_cast<float>(position[i].x_advance) * scale;
        }
    }
    hb_buffer_destroy(buffer);
}

// fromBytes() refuses a metric count of 0, so size() - 1 cannot wrap. With 3 advances, glyph 10
// uses the one at index 2.
unsigned FontMetrics::glyphAdvance(std::uint32_t glyph) const
{
    // Glyphs past the metrics' count share the last advance.
    return m_advances[std::min<std::size_t>(glyph, m_advances.size() - 1)];
}

// The view stays valid only while some FontMetrics sharing this Shaping is alive. It covers this
// font's file, not the supplement's.
std::string_view FontMetrics::fileBytes() const
{
    return m_shaping->bytes;
}

// Borrowed: the Shaping destroys it, so callers must not. It shapes with this font alone;
// supplement characters need the supplement's own font.
hb_font_t* FontMetrics::shapingFont() const
{
    return m_shaping->font;
}

bool FontMetrics::hasGlyph(char32_t character) const
{
    return glyphOf(character) != 0 || (m_supplement && m_supplement->hasGlyph(character));
}

} // namespace CQ
