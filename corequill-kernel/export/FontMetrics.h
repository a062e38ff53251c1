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

    /// Marks in `used`, one flag per glyph of this font (the supplement's
    /// aside) by glyph number, every glyph that a marked composite glyph is
    /// built of, and the parts of those parts: a copy of the font that keeps
    /// only the marked glyphs still draws each of them whole (an accented
    /// letter built of a letter that is itself built of parts, a Chinese
    /// character built of radicals). Parts beyond `count` are left alone.
    void markParts(std::uint8_t* used, std::size_t count) const;

private:
    FontMetrics() = default;

    [[nodiscard]] std::uint16_t glyphOf(char32_t character) const;

    struct Group
    {
        char32_t first = 0;
        char32_t last = 0;
        std::uint32_t glyph = 0;
    };

    unsigned m_ascent = 0;
    /// Advances by glyph, in thousandths.
    std::vector<std::uint16_t> m_advances;
    /// Glyph by code point for the basic plane (0 where none).
    std::vector<std::uint16_t> m_basicGlyphs;
    /// The cmap's groups beyond the basic plane, in order.
    std::vector<Group> m_groups;
    /// The composite glyphs, in order, and the glyphs each is built of:
    /// those of m_composites[i] are m_parts[m_partStarts[i]] up to
    /// m_parts[m_partStarts[i + 1]].
    std::vector<std::uint16_t> m_composites;
    std::vector<std::uint32_t> m_partStarts;
    std::vector<std::uint16_t> m_parts;
    /// The font of the characters this one lacks; null for none.
    std::shared_ptr<const FontMetrics> m_supplement;
};

} // namespace CQ
