/*
 * Gathers the glyphs a document draws and turns them into embedded PDF fonts. A caller gets a
 * font's resource name from nameOf, then asks use for a code for each glyph and the text it stands
 * for; a code is simply an index into that font's list. addTo reads those lists, so it belongs
 * after the last use: a code handed out later would be missing from the embedded font. There one
 * index order drives everything, as the widths, the glyph map and the ToUnicode map all run
 * through the same list.
 */
#include "export/GlyphFonts.h"

#include "export/FontMetrics.h"
#include "export/TextLines.h"

#include <cstdio>
#include <hb-subset.h>
#include <hb.h>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace CQ {

namespace {

// HarfBuzz objects are reference counted C handles, so a unique_ptr must release them through the
// library's destroy functions; a plain delete would be wrong.
struct FaceDeleter
{
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct InputDeleter
{
    void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
struct BlobDeleter
{
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};

/// `text` (UTF-8) as UTF-16 code units in hexadecimal, high byte first.
std::string utf16Hex(std::string_view text)
{
    std::string hex;
    char unit[8];
    for (std::size_t i = 0; i < text.size();) {
        // The step forward is the byte length firstCharacter reports through this variable; the
        // loop ends only because that is at least 1 for a non-empty rest.
        std::size_t length = 0;
        const char32_t c = firstCharacter(text.substr(i), length);
        i += length;
        // UTF-16 writes characters past the basic plane as two surrogates. For U+1F600, v is
        // 0xF600: the top bits give D800 + 3D = D83D, the low ten bits DC00 + 200 = DE00, so the
        // hex is D83DDE00.
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
            hex += unit;
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
        }
        hex += unit;
    }
    return hex;
}

/// A code and what it draws: a glyph standing for a text.
struct Drawn
{
    std::uint32_t glyph = 0;
    // UTF-8, possibly several characters, as for a ligature; empty when the glyph has no text of
    // its own.
    std::string text;
};

/// The ToUnicode map of the codes whose glyphs stand for some text.
std::string unicodeMap(const std::vector<Drawn>& codes)
{
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < codes.size(); ++at) {
        const std::string& text = codes[at].text;
        // A code without text gets no entry, which always leaves out code 0. Otherwise code 5
        // standing for "fi" becomes the entry <0005> <00660069>.
        if (text.empty())
            continue;
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(at));
        entries.push_back(std::string("<") + code + "> <" + utf16Hex(text) + ">\n");
    }
    std::string map = "/CIDInit /ProcSet findresource begin\n"
                      "12 dict begin\n"
                      "begincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n"
                      "/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A CMap allows at most 100 entries in one bfchar block, and each block states its count
    // first: 250 entries are written as blocks of 100, 100 and 50.
    for (std::size_t first = 0; first < entries.size(); first += 100) {
        const std::size_t count = std::min<std::size_t>(100, entries.size() - first);
        map += std::to_string(count) + " beginbfchar\n";
        for (std::size_t i = first; i < first + count; ++i)
            map += entries[i];
        map += "endbfchar\n";
    }
    map += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return map;
}

/// Six capital letters that name a subset of a font by its glyphs.
std::string subsetTag(const std::vector<Drawn>& codes)
{
    // Only glyph numbers enter the hash, in code order, and unsigned arithmetic wraps, so the same
    // list gives the same tag on every run.
    std::uint64_t hash = 1469598103934665603ull;
    for (const Drawn& drawn : codes)
        hash = (hash ^ drawn.glyph) * 1099511628211ull;
    std::string tag;
    // Takes six base-26 digits of the hash, lowest first, each mapped to A to Z.
    for (int i = 0; i < 6; ++i, hash /= 26)
        tag += static_cast<char>('A' + hash % 26);
    return tag;
}

} // namespace

struct GlyphFonts::Font
{
    // Borrowed from the first caller of nameOf with this file; addTo still reads it.
    const FontMetrics* metrics = nullptr;
    std::string name;
    /// By code: the glyph drawn and the text it stands for; code 0 is the
    /// missing glyph, standing for nothing.
    std::vector<Drawn> codes{Drawn{}};
    // The reverse of codes, by glyph and text together, so one glyph standing for two texts gets
    // two codes. The initial code 0 is not entered here.
    std::map<std::pair<std::uint32_t, std::string>, std::uint16_t> codeOf;
};

// Defined here because the map owns Font objects, and Font is complete only in this file.
GlyphFonts::GlyphFonts() = default;
GlyphFonts::~GlyphFonts() = default;

std::string GlyphFonts::nameOf(const FontMetrics& font)
{
    // The address of the bytes is the key, not their content: metrics sharing one buffer share a
    // font, while two loaded copies of a file count as two.
    const char* const file = font.fileBytes().data();
    auto found = m_fonts.find(file);
    if (found == m_fonts.end()) {
        auto made = std::make_unique<Font>();
        made->metrics = &font;
        // The size is read before the insertion, so the first font is /T0 and the next /T1. Fonts
        // are never removed, so names stay unique.
        made->name = "/T" + std::to_string(m_fonts.size());
        found = m_fonts.emplace(file, std::move(made)).first;
    }
    return found->second->name;
}

std::uint16_t GlyphFonts::use(const std::string& name, std::uint32_t glyph, std::string_view text)
{
    for (auto& [file, font] : m_fonts) {
        if (font->name != name)
            continue;
        // The text is part of the key: a known pair returns its old code, and a new text for a
        // known glyph takes a new one.
        auto key = std::make_pair(glyph, std::string(text));
        if (const auto found = font->codeOf.find(key); found != font->codeOf.end())
            return found->second;
        // Codes are two bytes: past the last, a glyph reads as its first text.
        if (font->codes.size() > 0xFFFF) {
            for (std::size_t at = 0; at < font->codes.size(); ++at)
                if (font->codes[at].glyph == glyph)
                    return static_cast<std::uint16_t>(at);
            return 0;
        }
        // The size before push_back is the index the new entry gets, which keeps code and position
        // equal.
        const auto code = static_cast<std::uint16_t>(font->codes.size());
        // Copies the text out of the key before the next statement moves the key away; swapping
        // the two would store a moved-from string.
        font->codes.push_back({glyph, key.second});
        font->codeOf.emplace(std::move(key), code);
        return code;
    }
    // A name nameOf never gave out ends here, with the missing glyph's code.
    return 0;
}

bool GlyphFonts::empty() const noexcept
{
    // Each font starts with code 0, so only a second entry shows that use was called; nameOf alone
    // does not count.
    for (const auto& [file, font] : m_fonts)
        if (font->codes.size() > 1)
            return false;
    return true;
}

bool GlyphFonts::addTo(QPDF& pdf, QPDFObjectHandle& fonts, std::string& error) const
{
    fonts = QPDFObjectHandle::newDictionary();
    for (const auto& [file, font] : m_fonts) {
        // A font that was named but never drawn is left out of the dictionary.
        if (font->codes.size() <= 1)
            continue;
        const FontMetrics& metrics = *font->metrics;
        // Borrowed from the metrics' font, so it is not destroyed here.
        hb_face_t* const face = hb_font_get_face(metrics.shapingFont());

        // The font file with the glyphs drawn, each at its own number, and
        // the missing glyph; the tables a PDF reader draws with.
        std::unique_ptr<hb_subset_input_t, InputDeleter> input(hb_subset_input_create_or_fail());
        if (!input) {
            error = "no memory to cut a font down";
            return false;
        }
        hb_set_t* const kept = hb_subset_input_glyph_set(input.get());
        for (const Drawn& drawn : font->codes)
            hb_set_add(kept, drawn.glyph);
        // Glyphs keep their numbers because the glyph map below writes the original ones;
        // renumbering would draw the wrong shapes. The last flag keeps the missing glyph's
        // outline, which HarfBuzz otherwise empties.
        hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                                   HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
        // Layout tables are not needed: codes already name the final, shaped glyphs.
        hb_set_t* const dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const hb_tag_t tag :
             {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
              HB_TAG('k', 'e', 'r', 'n'), HB_TAG('M', 'A', 'T', 'H'), HB_TAG('n', 'a', 'm', 'e')})
            hb_set_add(dropped, tag);
        std::unique_ptr<hb_face_t, FaceDeleter> subset(hb_subset_or_fail(face, input.get()));
        std::unique_ptr<hb_blob_t, BlobDeleter> bytes(subset ? hb_face_reference_blob(subset.get())
                                                             : nullptr);
        unsigned length = 0;
        const char* const data = bytes ? hb_blob_get_data(bytes.get(), &length) : nullptr;
        // Also catches a failed subset, since a null subset gives a null blob and then null data.
        if (data == nullptr || length == 0) {
            error = "a font could not be cut down to the glyphs drawn";
            return false;
        }

        char postScript[128] = "Font";
        unsigned nameLength = sizeof postScript;
        // On entry nameLength is the buffer's size, so a longer name is cut to fit. A result of 0
        // means no name, and HarfBuzz may have cleared the buffer, hence the default is written
        // again.
        if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &nameLength,
                                postScript) == 0)
            std::snprintf(postScript, sizeof postScript, "Font");
        const std::string baseFont = "/" + subsetTag(font->codes) + "+" + postScript;

        // The string copies the bytes, so the stream does not depend on the blob, which is
        // released at the end of this turn.
        QPDFObjectHandle fontFile = QPDFObjectHandle::newStream(&pdf, std::string(data, length));
        fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(length));

        const auto& box = metrics.boundingBox();
        QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
        descriptor.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
        descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(baseFont));
        descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
        descriptor.replaceKey(
            "/FontBBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                             QPDFObjectHandle::newInteger(box[0]), QPDFObjectHandle::newInteger(box[1]),
                             QPDFObjectHandle::newInteger(box[2]), QPDFObjectHandle::newInteger(box[3])}));
        descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
        descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(metrics.ascent()));
        descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(metrics.descent()));
        descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(metrics.ascent()));
        descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
        descriptor.replaceKey("/FontFile2", fontFile);

        // The codes' widths, and the glyph each draws (two bytes each).
        std::vector<QPDFObjectHandle> widths;
        std::string glyphOfCode;
        for (const Drawn& drawn : font->codes) {
            widths.push_back(QPDFObjectHandle::newInteger(metrics.glyphAdvance(drawn.glyph)));
            // High byte first, as a CIDToGIDMap is read at twice the code. Glyphs 0, 36 and 300
            // give the bytes 00 00, 00 24, 01 2C.
            glyphOfCode += static_cast<char>((drawn.glyph >> 8) & 0xFF);
            glyphOfCode += static_cast<char>(drawn.glyph & 0xFF);
        }

        QPDFObjectHandle systemInfo = QPDFObjectHandle::newDictionary();
        systemInfo.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
        systemInfo.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
        systemInfo.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
        QPDFObjectHandle descendant = QPDFObjectHandle::newDictionary();
        descendant.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        descendant.replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType2"));
        descendant.replaceKey("/BaseFont", QPDFObjectHandle::newName(baseFont));
        descendant.replaceKey("/CIDSystemInfo", systemInfo);
        // PDF requires the descriptor to be an indirect object; streams made by newStream already
        // are.
        descendant.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
        descendant.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
        // One run starting at code 0 lists a width for each code in turn, so /DW applies to none
        // of the codes handed out.
        descendant.replaceKey("/W",
                              QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                  QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newArray(widths)}));
        descendant.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newStream(&pdf, glyphOfCode));

        QPDFObjectHandle type0 = QPDFObjectHandle::newDictionary();
        type0.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        type0.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
        type0.replaceKey("/BaseFont", QPDFObjectHandle::newName(baseFont));
        // Identity-H takes each two-byte code as the CID itself, which is what lets list positions
        // index /W and the glyph map.
        type0.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
        type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                                 pdf.makeIndirectObject(descendant)}));
        type0.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, unicodeMap(font->codes)));
        fonts.replaceKey(font->name, pdf.makeIndirectObject(type0));
    }
    return true;
}

} // namespace CQ
