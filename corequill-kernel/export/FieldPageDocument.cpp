#include "export/FieldPageDocument.h"

#include "export/BidiText.h"
#include "export/FontMetrics.h"
#include "export/HpdfDocument.h"
#include "export/HpdfText.h"
#include "export/PngNormalizer.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <hpdf_font.h>
#include <hpdf_fontdef.h>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace CQ {

namespace {

/// A stretch of a line drawn in one font.
struct FontRun
{
    std::string_view text;
    bool supplement = false;
};

/// `line` cut where it changes between the main font and its supplement.
std::vector<FontRun> fontRuns(const FontMetrics& metrics, std::string_view line)
{
    std::vector<FontRun> runs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 0;
        const bool supplement = metrics.fromSupplement(firstCharacter(line.substr(i), length));
        if (runs.empty() || runs.back().supplement != supplement) {
            if (!runs.empty())
                runs.back().text = line.substr(start, i - start);
            runs.push_back(FontRun{{}, supplement});
            start = i;
        }
        i += length;
    }
    if (!runs.empty())
        runs.back().text = line.substr(start);
    return runs;
}

} // namespace

struct FieldPageDocument::Members
{
    HpdfDocument doc;
    std::size_t pageCount = 0;
    bool utf8Ready = false;
    // By file path: each font is loaded once (libharu refuses to load a file
    // twice into one document), each image decoded once and drawn by every
    // page that shows it.
    std::map<std::string, HPDF_Font> fonts;
    // The advances of each font file, which lay its texts out as the editor
    // lays them.
    std::map<std::string, std::shared_ptr<const FontMetrics>> metrics;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const FontMetrics>> joined;
    std::map<std::string, HPDF_Image> images;

    // The next page, or null (with the error recorded).
    HPDF_Page addPage()
    {
        if (doc.failed())
            return nullptr;
        const HPDF_Page page = HPDF_AddPage(doc.get());
        if (page != nullptr)
            ++pageCount;
        return page;
    }

    // The image at `path`, loaded on first use; null with `error` set.
    HPDF_Image image(const std::string& path, std::string& error)
    {
        if (const auto found = images.find(path); found != images.end())
            return found->second;
        auto png = FileSystem::readWholeFile(path);
        if (!png) {
            error = "cannot read the image file '" + path + "'";
            return nullptr;
        }
        std::string pngError;
        if (!preparePngForHaru(*png, pngError)) {
            error = "image file '" + path + "': " + pngError;
            return nullptr;
        }
        // libharu copies the pixels while loading.
        const HPDF_Image loaded = HPDF_LoadPngImageFromMem(
            doc.get(), reinterpret_cast<const HPDF_BYTE*>(png->data()), static_cast<HPDF_UINT>(png->size()));
        if (loaded == nullptr || doc.failed()) {
            error = doc.errorText();
            return nullptr;
        }
        if (HPDF_Image_GetWidth(loaded) == 0 || HPDF_Image_GetHeight(loaded) == 0) {
            error = "image file '" + path + "' has no pixels";
            return nullptr;
        }
        images.emplace(path, loaded);
        return loaded;
    }

    // The font in `file` with the UTF-8 encoder, loaded and embedded on first
    // use; null with the error recorded.
    HPDF_Font font(const std::string& file)
    {
        if (const auto found = fonts.find(file); found != fonts.end())
            return found->second;
        if (!utf8Ready) {
            if (HPDF_UseUTFEncodings(doc.get()) != HPDF_OK ||
                HPDF_SetCurrentEncoder(doc.get(), "UTF-8") != HPDF_OK)
                return nullptr;
            utf8Ready = true;
        }
        const char* name = HPDF_LoadTTFontFromFile(doc.get(), file.c_str(), HPDF_TRUE);
        const HPDF_Font loaded = name == nullptr ? nullptr : HPDF_GetFont(doc.get(), name, "UTF-8");
        if (loaded == nullptr || doc.failed())
            return nullptr;
        fonts.emplace(file, loaded);
        return loaded;
    }

    // `main`'s metrics with `supplement`'s for the characters it lacks
    // (FontMetrics::withSupplement), joined once for each pair of files.
    std::shared_ptr<const FontMetrics> joinedMetrics(const std::string& mainFile,
                                                     const std::shared_ptr<const FontMetrics>& main,
                                                     const std::string& supplementFile,
                                                     std::shared_ptr<const FontMetrics> supplement)
    {
        if (!supplement)
            return main;
        const auto key = std::make_pair(mainFile, supplementFile);
        if (const auto found = joined.find(key); found != joined.end())
            return found->second;
        auto made = FontMetrics::withSupplement(main, std::move(supplement));
        joined.emplace(key, made);
        return made;
    }

    // The embedded copy of each TrueType font keeps the glyphs its texts
    // use, and the glyphs those are built of. libharu keeps only the glyphs
    // the text maps to and the direct parts of those below glyph 32768:
    // a letter whose accent or base is itself built of parts (Cyrillic yo,
    // an Arabic alef with hamza), or a Chinese character built of radicals
    // far down a large font, would show in part, or not at all. A font
    // whose metrics were not read keeps every glyph.
    void keepParts()
    {
        for (const auto& [file, font] : fonts) {
            const auto* attr = static_cast<HPDF_FontAttr>(font->attr);
            const HPDF_FontDef def = attr == nullptr ? nullptr : attr->fontdef;
            if (def == nullptr || def->type != HPDF_FONTDEF_TYPE_TRUETYPE || def->attr == nullptr)
                continue;
            const auto tt = static_cast<HPDF_TTFontDefAttr>(def->attr);
            HPDF_BYTE* const used = tt->glyph_tbl.flgs;
            if (used == nullptr)
                continue;
            if (const auto found = metrics.find(file); found != metrics.end())
                found->second->markParts(used, tt->num_glyphs);
            else
                std::fill(used, used + tt->num_glyphs, HPDF_BYTE{1});
        }
    }

    // The metrics of the font in `file`, read on first use; null with
    // `error` set.
    std::shared_ptr<const FontMetrics> metricsOf(const std::string& file, std::string& error)
    {
        if (const auto found = metrics.find(file); found != metrics.end())
            return found->second;
        const auto bytes = FileSystem::readWholeFile(file);
        if (!bytes) {
            error = "cannot read the font file '" + file + "'";
            return nullptr;
        }
        auto read = FontMetrics::fromBytes(*bytes, error);
        if (!read) {
            error = "font file '" + file + "': " + error;
            return nullptr;
        }
        metrics.emplace(file, read);
        return read;
    }
};

FieldPageDocument::FieldPageDocument()
    : m_members(std::make_unique<Members>())
{
    if (!m_members->doc.failed())
        HPDF_SetCompressionMode(m_members->doc.get(), HPDF_COMP_ALL);
}

FieldPageDocument::~FieldPageDocument() = default;

std::size_t FieldPageDocument::pageCount() const noexcept
{
    return m_members->pageCount;
}

std::optional<std::size_t> FieldPageDocument::addImagePage(const std::string& imagePath, float width,
                                                           float height, std::string& error)
{
    HpdfDocument& doc = m_members->doc;
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    // libharu's range checks let a NaN through.
    if (!std::isfinite(width) || !std::isfinite(height)) {
        error = "the image field's size is not a finite number";
        return std::nullopt;
    }
    const HPDF_Image image = m_members->image(imagePath, error);
    if (image == nullptr)
        return std::nullopt;

    const std::size_t number = m_members->pageCount;
    const HPDF_Page page = m_members->addPage();
    if (page == nullptr) {
        error = doc.errorText();
        return std::nullopt;
    }
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);
    if (number == 0) {
        // A document of one image page opens at the top of it.
        const HPDF_Destination openAt = HPDF_Page_CreateDestination(page);
        if (openAt != nullptr) {
            HPDF_Destination_SetXYZ(openAt, 0, height, 1);
            HPDF_SetOpenAction(doc.get(), openAt);
        }
    }

    // Scaled to fit, keeping its proportions, and centred.
    const auto iw = static_cast<float>(HPDF_Image_GetWidth(image));
    const auto ih = static_cast<float>(HPDF_Image_GetHeight(image));
    const float scale = iw / ih > width / height ? width / iw : height / ih;
    HPDF_Page_DrawImage(page, image, (width - iw * scale) / 2, (height - ih * scale) / 2, iw * scale,
                        ih * scale);
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    return number;
}

std::optional<std::size_t> FieldPageDocument::addTextPage(const std::string& text, unsigned fontSize,
                                                          const TextBox& box, Color colour,
                                                          const std::string& fontFile, bool multiLine,
                                                          std::string& error,
                                                          const std::string& supplementFile)
{
    HpdfDocument& doc = m_members->doc;
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    // libharu's range checks let a NaN through.
    if (!std::isfinite(box.left) || !std::isfinite(box.bottom) || !std::isfinite(box.right) ||
        !std::isfinite(box.top)) {
        error = "the text box is not finite";
        return std::nullopt;
    }
    // libharu takes C strings: the text ends at its first NUL.
    const std::string drawn = text.substr(0, text.find('\0'));

    const HPDF_Font font = m_members->font(fontFile);
    const std::size_t number = m_members->pageCount;
    const HPDF_Page page = font == nullptr ? nullptr : m_members->addPage();
    if (page == nullptr || doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    // The page is the box: whatever the text, nothing is drawn outside it.
    const float width = box.right - box.left;
    const float height = box.top - box.bottom;
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);
    const auto setSize = [&](float points) {
        HPDF_Page_SetFontAndSize(page, font, points);
        HPDF_Page_SetCharSpace(page, FieldText::charSpace(points));
        HPDF_Page_SetTextLeading(page, FieldText::leading(points));
    };
    setSize(static_cast<float>(fontSize));
    // A size out of range, or a side out of range, is recorded here; the
    // measures below would only see a half-set page.
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    const auto mainMetrics = m_members->metricsOf(fontFile, error);
    if (!mainMetrics)
        return std::nullopt;
    // The characters the font lacks come from the supplement, when it can
    // be read; without it they stay the font's missing glyph.
    std::shared_ptr<const FontMetrics> supplement;
    if (!supplementFile.empty()) {
        std::string supplementError;
        supplement = m_members->metricsOf(supplementFile, supplementError);
        if (!supplement)
            Log::warning("export", "the supplement font is not used: " + supplementError);
    }
    const auto metrics = m_members->joinedMetrics(fontFile, mainMetrics, supplementFile, supplement);

    // Laid out as the editor lays it, from the same font file; a value too
    // large for its box is still drawn whole, smaller.
    const FieldText::Fit fit =
        FieldText::wholeFit(drawn, height, fontSize, multiLine, FieldText::fontMeasure(metrics, width));
    if (!fit.whole)
        Log::warning("export", "a field's value of " + std::to_string(drawn.size()) +
                                   " bytes does not fit its box at " + std::to_string(fit.size) +
                                   " points; drawn whole at " + std::to_string(fit.points) + " points");
    setSize(fit.points);
    const float size = fit.points;

    HPDF_Page_SetRGBFill(page, colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f);
    HPDF_Page_BeginText(page);
    // Each line's baseline the font's ascent below the line's top, as the
    // editor places it.
    const float firstBaseline = height - FieldText::baseline(*metrics, fit);
    for (std::size_t i = 0; i < fit.lines.size(); ++i) {
        if (fit.lines[i].text.empty())
            continue;
        // In the order the editor shows the line; a right-to-left line at
        // the box's right edge.
        const VisualLine line = visualLine(fit.lines[i].text);
        float x = line.rightToLeft ? width - FieldText::lineWidth(*metrics, line.text, size) : 0;
        const float baseline = firstBaseline - static_cast<float>(i) * FieldText::leading(size);
        // Each run of characters in the font that has them, placed where
        // the measure puts it.
        for (const FontRun& run : fontRuns(*metrics, line.text)) {
            const HPDF_Font runFont = run.supplement ? m_members->font(supplementFile) : font;
            if (runFont == nullptr)
                break;
            HPDF_Page_SetFontAndSize(page, runFont, size);
            HPDF_Page_TextOut(page, x, baseline, std::string(run.text).c_str());
            x += FieldText::lineWidth(*metrics, run.text, size) + FieldText::charSpace(size);
        }
    }
    HPDF_Page_EndText(page);
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    return number;
}

bool FieldPageDocument::save(std::string& pdf, std::string& error)
{
    pdf.clear();
    HpdfDocument& doc = m_members->doc;
    m_members->keepParts();
    auto bytes = doc.save();
    if (!bytes) {
        error = doc.failed() ? doc.errorText() : "libharu could not save the field pages";
        return false;
    }
    pdf = std::move(*bytes);
    return true;
}

} // namespace CQ
