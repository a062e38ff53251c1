#include "export/FieldPageDocument.h"

#include "export/ContentBuilder.h"
#include "export/FontMetrics.h"
#include "export/GlyphFonts.h"
#include "export/HpdfDocument.h"
#include "export/PngNormalizer.h"
#include "export/TextLines.h"
#include "export/TextShaping.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace CQ {

namespace {

/// The largest font size a field is drawn at, in points.
constexpr unsigned LargestSize = 600;

/// A glyph's code in its font (GlyphFonts::use) as a string operand.
std::string codeOperand(std::uint16_t code)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%04X>", static_cast<unsigned>(code));
    return hex;
}

/// What a reader is to take `glyph` for: its characters, in the order shown
/// where it stands for several in a right-to-left run (a reader turns the
/// run's characters back into the order typed).
std::string readAs(const ShapedGlyph& glyph)
{
    if (!glyph.rightToLeft || glyph.text.empty() || glyph.text.size() <= firstCharacterLength(glyph.text))
        return std::string(glyph.text);
    std::string shown;
    for (std::size_t at = 0; at < glyph.text.size();) {
        const std::size_t length = firstCharacterLength(glyph.text.substr(at));
        shown.insert(0, glyph.text.substr(at, length));
        at += length;
    }
    return shown;
}

/// A text page: its number and the operators that draw its text.
struct GlyphPage
{
    std::size_t page = 0;
    std::string content;
};

} // namespace

struct FieldPageDocument::Members
{
    HpdfDocument doc;
    std::size_t pageCount = 0;
    // By file path: each font is read once, each image decoded once and
    // drawn by every page that shows it. The metrics of each font file lay
    // its texts out as the editor lays them, and shape them.
    std::map<std::string, std::shared_ptr<const FontMetrics>> metrics;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const FontMetrics>> joined;
    std::map<std::string, HPDF_Image> images;
    // The text pages: libharu makes each page, of the box's size; its text
    // is drawn glyph by glyph in the fonts above, embedded when the
    // document is opened with qpdf.
    std::vector<GlyphPage> glyphPages;
    GlyphFonts glyphFonts;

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
    if (fontSize == 0 || fontSize > LargestSize) {
        error = "the font size " + std::to_string(fontSize) + " is not between 1 and " +
                std::to_string(LargestSize) + " points";
        return std::nullopt;
    }
    // The text ends at its first NUL, as the editor's does.
    const std::string drawn = text.substr(0, text.find('\0'));

    const auto mainMetrics = m_members->metricsOf(fontFile, error);
    if (!mainMetrics)
        return std::nullopt;
    const std::size_t pageNumber = m_members->pageCount;
    const HPDF_Page page = m_members->addPage();
    if (page == nullptr || doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
    // The page is the box: whatever the text, nothing is drawn outside it.
    const float width = box.right - box.left;
    const float height = box.top - box.bottom;
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);
    // A side out of range is recorded here.
    if (doc.failed()) {
        error = doc.errorText();
        return std::nullopt;
    }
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
    const float size = fit.points;

    // Each line shaped and drawn glyph by glyph where the shaping puts it:
    // a run of glyphs on one baseline in one font is one TJ, its glyphs
    // moved from their widths to their places. Each line's baseline the
    // font's ascent below the line's top, as the editor places it; a line
    // that reads right to left at the box's right edge.
    GlyphFonts& fonts = m_members->glyphFonts;
    const std::string mainName = fonts.nameOf(*metrics);
    const std::string supplementName =
        metrics->supplement() != nullptr ? fonts.nameOf(*metrics->supplement()) : mainName;
    std::string content =
        ContentBuilder().rgbFill(colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0).take() +
        "BT\n";
    const float firstBaseline = height - FieldText::baseline(*metrics, fit);
    const float scale = size / 1000;
    std::string shownFont;
    for (std::size_t i = 0; i < fit.lines.size(); ++i) {
        if (fit.lines[i].text.empty())
            continue;
        const ShapedLine line = shapeLine(*metrics, fit.lines[i].text);
        const float left = line.rightToLeft ? width - line.width * scale : 0;
        const float baseline = firstBaseline - static_cast<float>(i) * FieldText::leading(size);
        for (std::size_t g = 0; g < line.glyphs.size();) {
            const ShapedGlyph& first = line.glyphs[g];
            const std::string& name = first.supplement ? supplementName : mainName;
            const FontMetrics& font = first.supplement ? *metrics->supplement() : *metrics;
            if (name != shownFont) {
                content += name + " " + formatPdfNumber(size) + " Tf\n";
                shownFont = name;
            }
            content += "1 0 0 1 " + formatPdfNumber(left + first.x * scale) + " " +
                       formatPdfNumber(baseline + first.y * scale) + " Tm [" +
                       codeOperand(fonts.use(name, first.glyph, readAs(first)));
            std::size_t next = g + 1;
            for (; next < line.glyphs.size(); ++next) {
                const ShapedGlyph& glyph = line.glyphs[next];
                const ShapedGlyph& before = line.glyphs[next - 1];
                if (glyph.supplement != first.supplement || glyph.y != first.y)
                    break;
                // TJ moves on by the glyph's width less the number given.
                const float shift =
                    static_cast<float>(font.glyphAdvance(before.glyph)) - (glyph.x - before.x);
                if (std::abs(shift) >= 0.001f)
                    content += " " + formatPdfNumber(shift) + " ";
                content += codeOperand(fonts.use(name, glyph.glyph, readAs(glyph)));
            }
            content += "] TJ\n";
            g = next;
        }
    }
    content += "ET\n";
    m_members->glyphPages.push_back({pageNumber, std::move(content)});
    return pageNumber;
}

bool FieldPageDocument::open(QPDF& pdf, std::string& bytes, std::string& error)
{
    bytes.clear();
    HpdfDocument& doc = m_members->doc;
    auto saved = doc.save();
    if (!saved) {
        error = doc.failed() ? doc.errorText() : "libharu could not save the field pages";
        return false;
    }
    bytes = std::move(*saved);
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("field pages", bytes.data(), bytes.size());
        if (m_members->glyphPages.empty())
            return true;
        QPDFObjectHandle fonts;
        if (!m_members->glyphFonts.addTo(pdf, fonts, error))
            return false;
        fonts = pdf.makeIndirectObject(fonts);
        const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (const GlyphPage& drawn : m_members->glyphPages) {
            if (drawn.page >= pages.size()) {
                error = "the field pages PDF has no page " + std::to_string(drawn.page);
                return false;
            }
            QPDFObjectHandle page = pages[drawn.page].getObjectHandle();
            QPDFObjectHandle resources = page.getKey("/Resources");
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.replaceKey("/Resources", resources);
            }
            resources.replaceKey("/Font", fonts);
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, drawn.content));
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool FieldPageDocument::save(std::string& pdf, std::string& error)
{
    pdf.clear();
    QPDF document;
    std::string bytes;
    if (!open(document, bytes, error))
        return false;
    if (m_members->glyphPages.empty()) {
        pdf = std::move(bytes);
        return true;
    }
    try {
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.write();
        std::unique_ptr<Buffer> written(writer.getBuffer());
        pdf.assign(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace CQ
