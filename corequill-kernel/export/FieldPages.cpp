#include "export/FieldPages.h"

#include "export/HpdfDocument.h"
#include "export/HpdfText.h"
#include "export/PngNormalizer.h"
#include "foundation/FileSystem.h"

#include <cmath>
#include <optional>

namespace CQ {

namespace {

/// Saves the document into `pdf`; false with libharu's error otherwise.
bool saveTo(HpdfDocument& doc, std::string& pdf, std::string& error)
{
    auto bytes = doc.save();
    if (!bytes) {
        error = doc.failed() ? doc.errorText() : "libharu could not save the page";
        return false;
    }
    pdf = std::move(*bytes);
    return true;
}

/// A page of `doc`, compressed, or null (with the error recorded).
HPDF_Page addCompressedPage(HpdfDocument& doc)
{
    if (doc.failed() || HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL) != HPDF_OK)
        return nullptr;
    return HPDF_AddPage(doc.get());
}

} // namespace

bool makeImageFieldPage(const std::string& imagePath, float width, float height, std::string& pdf,
                        std::string& error)
{
    pdf.clear();
    // libharu's range checks let a NaN through.
    if (!std::isfinite(width) || !std::isfinite(height)) {
        error = "the image field's size is not a finite number";
        return false;
    }
    auto png = FileSystem::readWholeFile(imagePath);
    if (!png) {
        error = "cannot read the image file '" + imagePath + "'";
        return false;
    }
    std::string pngError;
    if (!preparePngForHaru(*png, pngError)) {
        error = "image file '" + imagePath + "': " + pngError;
        return false;
    }

    HpdfDocument doc;
    const HPDF_Page page = addCompressedPage(doc);
    const HPDF_Image image =
        page == nullptr ? nullptr
                        : HPDF_LoadPngImageFromMem(doc.get(), reinterpret_cast<const HPDF_BYTE*>(png->data()),
                                                   static_cast<HPDF_UINT>(png->size()));
    if (image == nullptr || doc.failed()) {
        error = doc.errorText();
        return false;
    }
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);

    const HPDF_Destination openAt = HPDF_Page_CreateDestination(page);
    if (openAt == nullptr || doc.failed()) {
        error = doc.errorText();
        return false;
    }
    HPDF_Destination_SetXYZ(openAt, 0, height, 1);
    HPDF_SetOpenAction(doc.get(), openAt);

    const HPDF_UINT imageWidth = HPDF_Image_GetWidth(image);
    const HPDF_UINT imageHeight = HPDF_Image_GetHeight(image);
    if (imageWidth == 0 || imageHeight == 0) {
        error = "image file '" + imagePath + "' has no pixels";
        return false;
    }
    // Scaled to fit, keeping its proportions, and centred.
    const auto iw = static_cast<float>(imageWidth);
    const auto ih = static_cast<float>(imageHeight);
    const float scale = iw / ih > width / height ? width / iw : height / ih;
    HPDF_Page_DrawImage(page, image, (width - iw * scale) / 2, (height - ih * scale) / 2, iw * scale,
                        ih * scale);
    return saveTo(doc, pdf, error);
}

bool makeTextFieldPage(const std::string& text, unsigned fontSize, TextBox& box, Color colour,
                       const std::string& fontFile, bool multiLine, std::string& pdf, std::string& error)
{
    pdf.clear();
    // libharu's range checks let a NaN through.
    if (!std::isfinite(box.left) || !std::isfinite(box.bottom) || !std::isfinite(box.right) ||
        !std::isfinite(box.top)) {
        error = "the text box is not finite";
        return false;
    }
    // libharu takes C strings: the text ends at its first NUL.
    const std::string drawn = text.substr(0, text.find('\0'));
    const auto size = static_cast<float>(fontSize);
    const float leading = size * 17.0f / 12.0f;

    HpdfDocument doc;
    const HPDF_Page page = addCompressedPage(doc);
    const char* fontName =
        page == nullptr ? nullptr : HPDF_LoadTTFontFromFile(doc.get(), fontFile.c_str(), HPDF_TRUE);
    HPDF_Font font = nullptr;
    if (fontName != nullptr && HPDF_UseUTFEncodings(doc.get()) == HPDF_OK &&
        HPDF_SetCurrentEncoder(doc.get(), "UTF-8") == HPDF_OK)
        font = HPDF_GetFont(doc.get(), fontName, "UTF-8");
    if (font == nullptr || doc.failed()) {
        error = doc.errorText();
        return false;
    }
    const float capHeight = static_cast<float>(HPDF_Font_GetCapHeight(font)) * size / 1000;
    HPDF_Page_SetTextLeading(page, leading);
    HPDF_Page_SetCharSpace(page, size * 0.05f);

    float width = box.right - box.left;
    float height = box.top - box.bottom;
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);
    HPDF_Page_SetFontAndSize(page, font, size);
    // A size out of range, or a side out of range, is recorded here; the
    // measures below would only see a half-set page.
    if (doc.failed()) {
        error = doc.errorText();
        return false;
    }

    std::vector<TextLine> lines;
    if (multiLine)
        lines = breakTextLines(drawn, hpdfLineMeasure(page, width));
    else
        lines.push_back(TextLine{drawn, drawn.size()});
    std::size_t first = multiLine && lines.front().consumed == 0 ? 1 : lines.front().consumed;
    if (first > drawn.size())
        first = drawn.size();

    const float textHeight = static_cast<float>(lines.size()) * (leading + capHeight);
    if (textHeight > height) {
        box.top += size - capHeight - 1;
        box.bottom = box.top - textHeight;
        HPDF_Page_SetHeight(page, textHeight);
        height = textHeight;
    }
    const float firstWidth = HPDF_Page_TextWidth(page, drawn.substr(0, first).c_str());
    if (firstWidth > width) {
        box.right = box.left + firstWidth;
        HPDF_Page_SetWidth(page, firstWidth);
        width = firstWidth;
    }

    HPDF_Page_SetRGBFill(page, colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f);
    HPDF_Page_BeginText(page);
    // Lines go where a left-aligned text rectangle of the page's size puts
    // them: the first baseline one font ascent (the bounding box's top)
    // below the top, each next one a leading lower. The page is at least as
    // high as the lines need, so every line is drawn.
    const float firstBaseline = height - HPDF_Font_GetBBox(font).top * size / 1000;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.empty())
            continue;
        const std::string line(lines[i].text);
        HPDF_Page_TextOut(page, 0, firstBaseline - static_cast<float>(i) * leading, line.c_str());
    }
    HPDF_Page_EndText(page);
    return saveTo(doc, pdf, error);
}

} // namespace CQ
