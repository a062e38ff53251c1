/*
 * Lays out the value of a text or date field as the export draws it, and carries text and font
 * between the QML item and the kernel. A change of value, kind, font or item size runs
 * layOutText(), which signals QML only when the visible result differs. checkValue() measures a
 * kernel annotation through the same layOut(), without needing an item. The property setters
 * change the item alone; storageDataInKernel() and the two change...InKernel() methods write to
 * the kernel, and updateFromKernel() reads back.
 */
#include "Editor/TLAnnotationText.h"

#include "Editor/EditorDates.h"
#include "Editor/EditorGeometry.h"
#include "Editor/FieldFonts.h"
#include "documents/Annotation.h"
#include "documents/DateAnnotation.h"
#include "documents/TextAnnotation.h"
#include "documents/TextAttrAnnotation.h"
#include "export/TextLines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <QDate>
#include <QtDebug>

TLAnnotationText::TLAnnotationText(QQuickItem* parent)
    : TLAnnotationItem(parent)
{
    // Each input of the layout is connected here; one left out would leave stale text on screen.
    // Several changes in a row cost several layouts, but a run with an unchanged result emits
    // nothing.
    connect(this, &TLAnnotationText::isBoldChanged, this, &TLAnnotationText::layOutText);
    connect(this, &TLAnnotationText::isItalicChanged, this, &TLAnnotationText::layOutText);
    connect(this, &TLAnnotationText::fontSizeChanged, this, &TLAnnotationText::layOutText);
    connect(this, &TLAnnotationText::fontFamilyChanged, this, &TLAnnotationText::layOutText);
    connect(this, &TLAnnotationItem::kernelDataChanged, this, &TLAnnotationText::layOutText);
    connect(this, &TLAnnotationItem::typeChanged, this, &TLAnnotationText::layOutText);
    connect(this, &QQuickItem::widthChanged, this, &TLAnnotationText::layOutText);
    connect(this, &QQuickItem::heightChanged, this, &TLAnnotationText::layOutText);
}

double TLAnnotationText::textInset()
{
    return CQ::FieldText::Inset;
}

// The caller owns `expanded`, so the text given to the layout outlives this call and is still
// there when the caller reads the lines.
CQ::FieldText::Fit TLAnnotationText::layOut(const QString& text, const QString& fontName, double size,
                                            qreal width, qreal height, bool multiLine, std::string& expanded,
                                            Layout layout)
{
    // The value as the export draws it: tabs and line separators expanded.
    expanded = CQ::expandFieldText(text.toStdString());
    // The inset is taken off both sides; a box narrower than two insets gets width 0, not a
    // negative one.
    const qreal textWidth = std::max<qreal>(0, width - 2 * CQ::FieldText::Inset);
    // Clamping comes before the cast, since a negative size or NaN has no valid unsigned value.
    // The fraction is dropped just as changeFontSizeInKernel() drops it, so the size measured is
    // the size stored.
    const auto points = static_cast<unsigned>(std::trunc(clampFontSize(size)));
    return layout(expanded, static_cast<float>(height), points, multiLine,
                  FieldFonts::measure(fontName, textWidth));
}

TLAnnotationText::ValueCheck TLAnnotationText::checkValue(const CQ::Annotation& field,
                                                          std::optional<QSizeF> page, bool emptyDateBoxes)
{
    const int kind = field.getType();
    // Other kinds have no text to measure and get the default result.
    if (kind != AnnotationText && kind != AnnotationDate)
        return {};
    const auto attributes = dynamic_cast<const CQ::TextAttrAnnotation*>(&field);
    if (!attributes)
        return {};
    const QString fontName = QString::fromStdString(attributes->getFontName());
    QString value;
    if (kind == AnnotationText) {
        const auto* text = dynamic_cast<const CQ::TextAnnotation*>(&field);
        value = text ? QString::fromStdString(text->getText()) : QString();
        if (value.isEmpty())
            return {};
        // What no font of the outputs has is drawn as a box wherever the box is.
        if (const QString missing = FieldFonts::firstUndrawable(value, fontName); !missing.isEmpty())
            return {ValueCheck::Undrawable, missing};
    } else {
        const auto* date = dynamic_cast<const CQ::DateAnnotation*>(&field);
        const std::int64_t seconds = date ? date->getDate() : 0;
        // 0 seconds means no date is set. Such a field is passed over unless the caller asked for
        // empty boxes to be checked; `value` then stays empty and leads to holdsAnyDate() below.
        if (seconds == 0 && !emptyDateBoxes)
            return {};
        // The export draws the date in the same English form.
        if (seconds != 0)
            value = EditorDates::format(EditorDates::localDate(seconds));
    }
    // Comes after the character check, so an undrawable character is reported even when the page
    // is unknown. A page that is known but has an invalid size gives the default result instead.
    if (!page)
        return {ValueCheck::PageUnknown, {}};
    if (!page->isValid())
        return {};
    // The kernel keeps the rectangle as page fractions; the layout needs it in points.
    const QRect frame = EditorGeometry::frameFromKernel(field.getRect(), *page);
    const bool multiLine = kind == AnnotationText;
    // Text may take several lines, a date gets a single one, and each has its own outcome for a
    // value that does not fit.
    const ValueCheck::Outcome notWhole = multiLine ? ValueCheck::TooLong : ValueCheck::DateTooLarge;
    // An unset date's box: the date it is filled with may be any.
    if (value.isEmpty())
        return {holdsAnyDate(fontName, frame.width(), frame.height()) ? ValueCheck::Drawn : notWhole, {}};
    std::string expanded;
    const bool whole =
        layOut(value, fontName, attributes->getFontSize(), frame.width(), frame.height(), multiLine, expanded)
            .whole;
    return {whole ? ValueCheck::Drawn : notWhole, {}};
}

bool TLAnnotationText::holdsAnyDate(const QString& fontName, qreal width, qreal height)
{
    // A date fits at some size from the field's own down to the smallest exactly when it fits
    // at the smallest. Digits share one width in the export's fonts; the months' names do not.
    const int year = QDate::currentDate().year();
    // The 28th exists in every month and has two digits, the most a day can have, so no other day
    // of that month needs a try. One month that does not fit is enough to fail the box.
    for (int month = 1; month <= 12; ++month) {
        std::string expanded;
        if (!layOut(EditorDates::format(QDate(year, month, 28)), fontName, CQ::FieldText::SmallestSize, width,
                    height, false, expanded)
                 .whole)
            return false;
    }
    return true;
}

void TLAnnotationText::layOutText()
{
    std::string text;
    const QString fontName = composeFontName(m_fontFamily, m_isBold, m_isItalic);
    // As the export draws it: a value too long for its box whole, smaller, and marked.
    const CQ::FieldText::Fit fit = layOut(kernelData(), fontName, m_fontSize, width(), height(),
                                          type() != AnnotationDate, text, CQ::FieldText::wholeFit);
    // A date field without its date yet: marked when the date it is filled with may not fit.
    const bool whole = type() == AnnotationDate && kernelData().isEmpty()
                           ? holdsAnyDate(fontName, width(), height())
                           : fit.whole;
    const auto metrics = FieldFonts::exportMetrics(fontName);
    // Without the export's font, a line's baseline a size below its top.
    const double baseline = metrics ? CQ::FieldText::baseline(*metrics, fit) : fit.top + fit.points;
    QStringList lines;
    for (const CQ::TextLine& line : fit.lines)
        lines << QString::fromUtf8(line.text.data(), static_cast<int>(line.text.size()));
    // If fit.size is 8 and fit.points 7.5, the text is set at 8 and scaled by 0.9375. A size of 0
    // takes scale 1, which avoids a division by zero.
    const auto fontSize = static_cast<int>(fit.size);
    // Text is drawn at whole pixel sizes: a size below the whole one is drawn scaled down.
    const double scale = fit.size > 0 ? fit.points / static_cast<double>(fit.size) : 1.0;
    const double lineHeight = CQ::FieldText::leading(fit.points);
    // qFuzzyCompare() is relative and hardly ever matches against 0. Top and baseline can lie at
    // or near 0, so both sides are shifted by 1 before comparing.
    if (lines == m_shownLines && fontSize == m_shownFontSize && qFuzzyCompare(scale, m_shownScale) &&
        qFuzzyCompare(fit.top + 1.0, m_shownTop + 1.0) &&
        qFuzzyCompare(baseline + 1.0, m_shownBaseline + 1.0) &&
        qFuzzyCompare(lineHeight, m_shownLineHeight) && whole == m_shownWhole)
        return;
    // The whole set is stored before the one signal, so a slot never reads new lines with an old
    // size or position.
    m_shownLines = lines;
    m_shownFontSize = fontSize;
    m_shownScale = scale;
    m_shownTop = fit.top;
    m_shownBaseline = baseline;
    m_shownLineHeight = lineHeight;
    m_shownWhole = whole;
    emit shownTextChanged();
}

QString TLAnnotationText::firstUndrawable(const QString& text) const
{
    // Uses the same composed name as layOutText(), so the answer is for the font the field is laid
    // out in.
    return FieldFonts::firstUndrawable(text, composeFontName(m_fontFamily, m_isBold, m_isItalic));
}

QString TLAnnotationText::displayFamily() const
{
    return FieldFonts::displayFamily(m_fontFamily);
}

QString TLAnnotationText::composeFontName(const QString& family, bool bold, bool italic)
{
    // Bold goes before Italic: family "Sans" with both gives "Sans-BoldItalic", with neither
    // "Sans-Regular". An empty family is replaced by the default one.
    QString style;
    if (bold)
        style += QStringLiteral("Bold");
    if (italic)
        style += QStringLiteral("Italic");
    if (style.isEmpty())
        style = QStringLiteral("Regular");
    const QString base = family.isEmpty() ? QString::fromLatin1(DefaultFontFamily) : family;
    return base + QLatin1Char('-') + style;
}

TLAnnotationText::FontStyle TLAnnotationText::parseFontName(const QString& name)
{
    FontStyle style;
    // Reverses composeFontName(): "Sans-BoldItalic" gives family "Sans" with both flags set, and
    // "Sans-Regular" sets neither. The family ends at the first dash, so it must not contain one
    // itself to survive the round trip.
    const int dash = name.indexOf(QLatin1Char('-'));
    style.family = dash < 0 ? name : name.left(dash);
    style.bold = name.contains(QLatin1String("Bold"));
    style.italic = name.contains(QLatin1String("Italic"));
    return style;
}

double TLAnnotationText::clampFontSize(double size)
{
    // NaN compares false everywhere and would pass through qBound.
    if (std::isnan(size))
        return InitialFontSize;
    return qBound(MinimumFontSize, size, MaximumFontSize);
}

void TLAnnotationText::changeFontSizeInKernel()
{
    // The cast gives null both for an unbound item and for a field without text attributes, so one
    // test covers the two.
    const auto text = std::dynamic_pointer_cast<CQ::TextAttrAnnotation>(annotation());
    if (!text)
        return;
    // Clamped again: the export cannot draw a size of 0, and a negative one would wrap.
    const auto size = static_cast<std::uint32_t>(std::trunc(clampFontSize(m_fontSize)));
    if (text->setFontSize(size) != CQ::Result::Ok)
        qDebug() << "kernel error: can't save text size";
}

void TLAnnotationText::changeFontStyleInKernel()
{
    const auto text = std::dynamic_pointer_cast<CQ::TextAttrAnnotation>(annotation());
    if (!text)
        return;
    // Family and both style flags form a single kernel value, so changing one of them writes the
    // whole name. On failure the item keeps its own style and the error is only logged.
    if (text->setFontName(composeFontName(m_fontFamily, m_isBold, m_isItalic).toStdString()) !=
        CQ::Result::Ok)
        qDebug() << "kernel error: can't save text style";
}

void TLAnnotationText::storageDataInKernel()
{
    if (!annotation())
        return;
    const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(annotation());
    if (text && text->setText(kernelData().toStdString()) != CQ::Result::Ok)
        qDebug() << "kernel error: can't save text";
    // Sent after the write, so that a listener reading the kernel finds the new text.
    notifyAnnotationChanged();
}

void TLAnnotationText::setIsBold(bool isBold)
{
    if (m_isBold == isBold)
        return;
    m_isBold = isBold;
    emit isBoldChanged(isBold);
}

void TLAnnotationText::setIsItalic(bool isItalic)
{
    if (m_isItalic == isItalic)
        return;
    m_isItalic = isItalic;
    emit isItalicChanged(isItalic);
}

void TLAnnotationText::setFontSize(double fontSize)
{
    // Clamped before the comparison: repeating a size beyond the maximum equals the stored maximum
    // and emits nothing.
    fontSize = clampFontSize(fontSize);
    if (qFuzzyCompare(m_fontSize, fontSize))
        return;
    m_fontSize = fontSize;
    emit fontSizeChanged(fontSize);
}

void TLAnnotationText::setFontFamily(const QString& fontFamily)
{
    if (m_fontFamily == fontFamily)
        return;
    m_fontFamily = fontFamily;
    emit fontFamilyChanged(m_fontFamily);
}

void TLAnnotationText::updateFromKernel()
{
    // The base part runs first, so colour, names and editability are refreshed even if the
    // annotation turns out not to be a text below.
    TLAnnotationItem::updateFromKernel();
    // The warning below dereferences the annotation, so an unbound item must leave here.
    if (!annotation())
        return;
    const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(annotation());
    if (!text) {
        qDebug() << "WARNING!!! wrong text annotation with type" << annotation()->getType();
        return;
    }
    // Storing the text always emits and so lays it out with the font held so far; each font value
    // that then differs triggers another layout, and the last one has everything current.
    setKernelData(QString::fromStdString(text->getText()));
    updateFontFromKernel();
}

void TLAnnotationText::updateFontFromKernel()
{
    const auto text = std::dynamic_pointer_cast<CQ::TextAttrAnnotation>(annotation());
    if (!text)
        return;
    // Shown within the range; a stored size outside it stays as stored.
    setFontSize(double(text->getFontSize()));
    const FontStyle style = parseFontName(QString::fromStdString(text->getFontName()));
    // Going through the setters signals just the values that differ. They do not write to the
    // kernel, so a refresh does not store anything back.
    setFontFamily(style.family);
    setIsBold(style.bold);
    setIsItalic(style.italic);
}
