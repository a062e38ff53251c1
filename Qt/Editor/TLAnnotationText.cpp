#include "Editor/TLAnnotationText.h"

#include "Editor/FieldFonts.h"
#include "documents/TextAnnotation.h"
#include "documents/TextAttrAnnotation.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <QtDebug>

TLAnnotationText::TLAnnotationText(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

QString TLAnnotationText::displayFamily() const
{
    return FieldFonts::displayFamily(m_fontFamily);
}

QString TLAnnotationText::composeFontName(const QString& family, bool bold, bool italic)
{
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
    TLAnnotationItem::updateFromKernel();
    if (!annotation())
        return;
    const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(annotation());
    if (!text) {
        qDebug() << "WARNING!!! wrong text annotation with type" << annotation()->getType();
        return;
    }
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
    setFontFamily(style.family);
    setIsBold(style.bold);
    setIsItalic(style.italic);
}
