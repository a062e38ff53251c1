#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hb_font_t;

namespace CQ {

/// The horizontal metrics of a TrueType font file as a PDF that embeds it
/// draws its glyphs: each character's advance in thousandths of the font
/// size, truncated from the file's design units as the font's width array
/// in the PDF holds them. The editor and the export measure a field's value
/// with the same file, so they break it into the same lines. It keeps the
/// file's bytes and a HarfBuzz font over them, which shapes the field's
/// lines (TextShaping.h) and is embedded by the export.
///
/// Made once per file and then only read: safe to share between threads.
class FontMetrics
{
public:
    /// The metrics of the TrueType (glyf-outline or any sfnt with head,
    /// hhea, hmtx and a Unicode cmap) font in `bytes`; null, with the reason
    /// in `error`, when the tables are missing or do not fit the file.
    [[nodiscard]] static std::shared_ptr<const FontMetrics> fromBytes(std::string_view bytes,
                                                                      std::string& error);

    /// The advance of `character` in thousandths of the size; that of the
    /// font's missing glyph (glyph 0) when the font has no glyph for it.
    [[nodiscard]] unsigned advance(char32_t character) const;

    /// The font's ascent (hhea) in thousandths of the size, truncated as
    /// the PDF's font descriptor holds it: a line's baseline lies this far
    /// below its top, whichever font draws its characters.
    [[nodiscard]] unsigned ascent() const { return m_ascent; }

    /// Whether the font maps `character` to a glyph of its own, or its
    /// supplement does.
    [[nodiscard]] bool hasGlyph(char32_t character) const;

    /// `main`'s metrics with `supplement` drawing the characters `main`
    /// lacks and it has (Chinese, Japanese, ...): their advances are the
    /// supplement's. `main` itself when `supplement` is null.
    [[nodiscard]] static std::shared_ptr<const FontMetrics>
    withSupplement(const std::shared_ptr<const FontMetrics>& main,
                   std::shared_ptr<const FontMetrics> supplement);

    /// Whether `character` is drawn from the supplement font: the font
    /// lacks it and the supplement has it.
    [[nodiscard]] bool fromSupplement(char32_t character) const;

    /// The glyph the font maps `character` to; 0 (its missing glyph) when
    /// it has none. The supplement is not asked.
    [[nodiscard]] std::uint16_t glyphOf(char32_t character) const;

    /// The advance of glyph `glyph` of this font in thousandths of the size,
    /// truncated as advance() gives it.
    [[nodiscard]] unsigned glyphAdvance(std::uint32_t glyph) const;

    /// The font's descent (hhea, negative below the baseline) and its glyphs'
    /// bounding box (head: left, bottom, right, top), in thousandths of the
    /// size, as a PDF's font descriptor holds them.
    [[nodiscard]] int descent() const { return m_descent; }
    [[nodiscard]] const std::array<int, 4>& boundingBox() const { return m_box; }

    /// The font of the characters this one lacks; null without one.
    [[nodiscard]] const FontMetrics* supplement() const { return m_supplement.get(); }

    /// The font file's bytes, as given to fromBytes.
    [[nodiscard]] std::string_view fileBytes() const;

    /// The font's units per em: HarfBuzz's positions (shapingFont) are in them.
    [[nodiscard]] unsigned unitsPerEm() const { return m_unitsPerEm; }

    /// HarfBuzz's font over the file, immutable, at a scale of one unit per
    /// font unit; owned by the metrics. The supplement has its own.
    [[nodiscard]] hb_font_t* shapingFont() const;

    /// The advance of `character` in thousandths of the size as HarfBuzz
    /// shapes it, when a text of such characters is shaped as each one's own
    /// glyph at its advance, whatever its neighbours; negative otherwise.
    /// Such plain characters are Latin letters, digits, punctuation and
    /// spaces (below U+0250) of a font whose Latin and default shaping
    /// features (with kerning and optional ligatures off) touch only marks
    /// and glyph compositions, checked with HarfBuzz when the font is read.
    /// A text of plain characters is measured without shaping it.
    [[nodiscard]] float plainAdvance(char32_t character) const
    {
        return character < m_plainAdvances.size() ? m_plainAdvances[character] : -1.0f;
    }

private:
    FontMetrics() = default;

    struct Shaping;

    /// Fills m_plainAdvances.
    void findPlainAdvances();

    struct Group
    {
        char32_t first = 0;
        char32_t last = 0;
        std::uint32_t glyph = 0;
    };

    unsigned m_ascent = 0;
    int m_descent = 0;
    std::array<int, 4> m_box{};
    unsigned m_unitsPerEm = 1000;
    /// Advances by glyph, in thousandths.
    std::vector<std::uint16_t> m_advances;
    /// Glyph by code point for the basic plane (0 where none).
    std::vector<std::uint16_t> m_basicGlyphs;
    /// The cmap's groups beyond the basic plane, in order.
    std::vector<Group> m_groups;
    /// plainAdvance by character, below U+0250.
    std::vector<float> m_plainAdvances;
    /// The file's bytes and HarfBuzz's face and font over them.
    std::shared_ptr<const Shaping> m_shaping;
    /// The font of the characters this one lacks; null for none.
    std::shared_ptr<const FontMetrics> m_supplement;
};

} // namespace CQ
