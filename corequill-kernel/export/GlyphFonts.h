#pragma once

// Internal to the export floor: names qpdf types.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QPDF;
class QPDFObjectHandle;

namespace CQ {

class FontMetrics;

/// The fonts a document's texts are drawn in, glyph by glyph: shaped lines
/// draw each glyph by a code of its own (Identity-H codes of two bytes, one
/// for each glyph and the text it stands for), so every glyph a font has
/// can be drawn, those of characters beyond the basic plane and the joined
/// and mark forms shaping picks among them.
///
/// Each font is embedded once, as a Type0 font over a CIDFontType2 whose
/// font file keeps only the glyphs drawn (with those they are built of, at
/// their own numbers), with a map from code to glyph, the codes' widths,
/// and a ToUnicode map that gives every code the characters its glyph
/// stands for there, so the text reads back as typed.
///
/// The fonts are borrowed: each must outlive the GlyphFonts. Not
/// thread-safe: it belongs to one document.
class GlyphFonts
{
public:
    GlyphFonts();
    ~GlyphFonts();
    GlyphFonts(const GlyphFonts&) = delete;
    GlyphFonts& operator=(const GlyphFonts&) = delete;

    /// The resource name ("/T0", "/T1", ...) `font` is drawn under; one per
    /// font file, however many metrics share it.
    [[nodiscard]] std::string nameOf(const FontMetrics& font);

    /// The code that draws glyph `glyph` of the font named `name` standing
    /// for `text` (UTF-8; empty when it stands for nothing of its own).
    [[nodiscard]] std::uint16_t use(const std::string& name, std::uint32_t glyph, std::string_view text);

    /// Whether any glyph was drawn.
    [[nodiscard]] bool empty() const noexcept;

    /// The fonts as objects of `pdf`: a dictionary of name to font, to be
    /// the /Font of the resources of the pages that draw them. False, with
    /// the reason in `error`, when a font cannot be cut down.
    [[nodiscard]] bool addTo(QPDF& pdf, QPDFObjectHandle& fonts, std::string& error) const;

private:
    struct Font;
    std::map<const char*, std::unique_ptr<Font>> m_fonts;
};

} // namespace CQ
