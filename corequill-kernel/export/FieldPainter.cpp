#include "export/FieldPainter.h"

#include "export/ContentBuilder.h"
#include "export/FieldCanvas.h"
#include "export/FieldPageDocument.h"
#include "export/LocalDate.h"
#include "export/TextLines.h"

#include <utility>

namespace CQ {

namespace {

constexpr const char* NotFiniteMessage = "field passed over: its rectangle is not finite\n";

// The tick of a ticked check box, in fractions of the field's width and
// height from its lower-left corner; the last point closes the outline.
struct TickPoint
{
    float x;
    float y;
};
constexpr TickPoint Tick[] = {
    {0.75f, 0.78125f}, {0.4f, 0.475f},      {0.28125f, 0.625f}, {0.175f, 0.525f},
    {0.4f, 0.25f},     {0.8125f, 0.71875f}, {0.75f, 0.78125f},
};

DrawResult drawn()
{
    return {DrawResult::Outcome::Drawn, {}};
}

DrawResult nothingToDraw(std::string message = {})
{
    return {DrawResult::Outcome::NothingToDraw, std::move(message)};
}

DrawResult failed(std::string message)
{
    return {DrawResult::Outcome::Failed, std::move(message)};
}

// The rectangle grown, where a side is under the smallest page side, to
// that side around the same centre. A little over it, so the float sides
// that libharu checks are not below it after rounding.
PlacedRect atLeastMinimumSize(PlacedRect rect)
{
    constexpr double Least = MinimumPageSide + 0.01;
    if (rect.width() < Least) {
        const double centre = (rect.left + rect.right) / 2;
        rect.left = centre - Least / 2;
        rect.right = centre + Least / 2;
    }
    if (rect.height() < Least) {
        const double centre = (rect.bottom + rect.top) / 2;
        rect.bottom = centre - Least / 2;
        rect.top = centre + Least / 2;
    }
    return rect;
}

} // namespace

FieldPainter::FieldPainter(FontFiles fonts, std::FILE* messages)
    : m_fonts(std::move(fonts))
    , m_messages(messages)
{}

std::string FieldPainter::fontFileFor(const std::string& fontName) const
{
    // Font names come from server data; one without a file of its own is
    // drawn in the regular face rather than failing the whole export.
    for (const std::string& name : {fontName, std::string(FallbackFont)}) {
        const auto found = m_fonts.find(name);
        if (found != m_fonts.end() && !found->second.empty())
            return found->second;
    }
    return {};
}

std::string FieldPainter::supplementFile() const
{
    const auto found = m_fonts.find(SupplementFont);
    return found == m_fonts.end() ? std::string() : found->second;
}

DrawResult FieldPainter::drawFieldHighlight(FieldCanvas& canvas, const ExportField& field,
                                            const PageBox& cropBox, int rotation, const Cmyk& colour) const
{
    const auto placed = placeFieldRect(field.data.rect, cropBox, rotation);
    if (!placed)
        return passOver(NotFiniteMessage);
    const auto width = static_cast<float>(placed->width());
    const auto height = static_cast<float>(placed->height());

    ContentBuilder content;
    content.save()
        .applyPageRotation(cropBox, rotation)
        .save()
        .translate(placed->left, placed->bottom)
        .cmykFill(colour)
        .rectangle(0, 0, width, height)
        .fill()
        .restore()
        .restore();
    canvas.append(content.text());
    return drawn();
}

DrawResult FieldPainter::drawField(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                                   int rotation) const
{
    const AnnotationData& data = field.data;
    if (!AnnotationData::isKnownType(data.type))
        return passOver("**> Unknown annotation type (" + std::to_string(data.type) + ") for export");

    // What there is to draw comes first: a field without a value needs no
    // place, while a value is never dropped for want of one.
    const bool image = AnnotationData::hasImage(data.type);
    const bool multiLine = data.type == AnnotationData::TypeText;
    std::string text;
    if (data.type == AnnotationData::TypeCheckbox) {
        if (data.state != AnnotationData::CheckboxChecked)
            return nothingToDraw();
    } else if (image) {
        if (field.imagePath.empty())
            return nothingToDraw();
    } else if (multiLine) {
        text = expandFieldText(data.text);
        if (text.empty())
            return nothingToDraw();
    } else if (data.date != 0) {
        text = formatLocalDate(data.date);
        if (text.empty())
            return failed("its date " + std::to_string(data.date) + " cannot be written as a calendar date");
    } else {
        return nothingToDraw();
    }

    const auto exact = placeFieldRect(data.rect, cropBox, rotation);
    if (!exact)
        return failed("its rectangle is not a finite place on the page");
    // A side under libharu's smallest page would make no page at all; such a
    // field is drawn at that least size around its own centre instead.
    const PlacedRect placed = atLeastMinimumSize(*exact);
    const auto width = static_cast<float>(placed.width());
    const auto height = static_cast<float>(placed.height());
    const double left = placed.left;
    const double bottom = placed.bottom;

    if (data.type == AnnotationData::TypeCheckbox) {
        ContentBuilder content;
        content.save().applyPageRotation(cropBox, rotation).rgbFill(0, 0, 0).lineWidth(1);
        content.moveTo(left + Tick[0].x * width, bottom + Tick[0].y * height);
        for (std::size_t i = 1; i < std::size(Tick); ++i)
            content.lineTo(left + Tick[i].x * width, bottom + Tick[i].y * height);
        content.fill().restore();
        canvas.append(content.text());
        return drawn();
    }

    // The other kinds are drawn as a one-page PDF of the field's size.
    const auto placeFieldPage = [&](std::size_t page, double pageLeft, double pageBottom) {
        canvas.append(ContentBuilder().save().applyPageRotation(cropBox, rotation).text());
        canvas.placeFieldPage(page, pageLeft, pageBottom);
        canvas.append(ContentBuilder().restore().text());
        return drawn();
    };

    std::string error;
    if (image) {
        const auto page = canvas.fieldPages().addImagePage(field.imagePath, width, height, error);
        if (!page)
            return failed(error);
        return placeFieldPage(*page, left, bottom);
    }

    // Text and date.
    const std::string fontFile = fontFileFor(data.fontName);
    if (fontFile.empty())
        return failed("no font file for '" + data.fontName + "'");
    TextBox box{static_cast<float>(left) + FieldText::Inset, static_cast<float>(bottom),
                static_cast<float>(placed.right) - FieldText::Inset, static_cast<float>(placed.top)};
    if (box.right - box.left < MinimumPageSide) {
        // The insets would leave no page libharu can make; use the whole width.
        box.left = static_cast<float>(left);
        box.right = static_cast<float>(placed.right);
    }
    const auto page = canvas.fieldPages().addTextPage(text, data.fontSize, box, data.fontColor, fontFile,
                                                      multiLine, error, supplementFile());
    if (!page)
        return failed(error);
    return placeFieldPage(*page, box.left, box.bottom);
}

DrawResult FieldPainter::passOver(std::string message) const
{
    if (m_messages != nullptr) {
        std::fwrite(message.data(), 1, message.size(), m_messages);
        std::fflush(m_messages);
    }
    return nothingToDraw(std::move(message));
}

} // namespace CQ
