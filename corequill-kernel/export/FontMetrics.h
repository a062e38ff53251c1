#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CQ {

/// The horizontal metrics of a TrueType font file as a PDF that embeds it
/// draws its glyphs: each character's advance in thousandths of the font
/// size, truncated from the file's design units as the font's width array
/// in the PDF holds them. The editor and the export measure a field's value
/// with the same file, so they break it into the same lines.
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

private:
    FontMetrics() = default;

    [[nodiscard]] std::uint16_t glyphOf(char32_t character) const;

    struct Group
    {
        char32_t first = 0;
        char32_t last = 0;
        std::uint32_t glyph = 0;
    };

    /// Advances by glyph, in thousandths.
    std::vector<std::uint16_t> m_advances;
    /// Glyph by code point for the basic plane (0 where none).
    std::vector<std::uint16_t> m_basicGlyphs;
    /// The cmap's groups beyond the basic plane, in order.
    std::vector<Group> m_groups;
    /// The font of the characters this one lacks; null for none.
    std::shared_ptr<const FontMetrics> m_supplement;
};

} // namespace CQ
