#include "QPdfiumPage.h"

#include "CompositeOverWhite.h"
#include "QPdfiumApi.h"
#include "QPdfiumPageHolder.h"

#include <cmath>

#include <QtDebug>

namespace {

constexpr double MaxPixels = 32767;

// ceil(x), except that a product less than a millionth of itself above an
// integer is that integer. Callers compute fitting scales in single
// precision: 842 * (400.f / 842) comes out 400.0000064, and a plain ceil
// would make 401 pixels of a page fitted into 400. A millionth is 16 times
// single precision's rounding step and below 0.033 pixels at the largest
// size, so no real fraction of a pixel is lost.
double ceilTolerant(double x)
{
    const double whole = std::floor(x);
    return x - whole <= x * 1e-6 ? whole : std::ceil(x);
}

// Options that make QtPdf render the pixels `band` of the whole page image
// of size `pixels` into an image of the band's size. QtPdf scales by the
// clip rectangle's extent measured between its inclusive QRect ends
// (right() - left(), one less than its width) over the image size, so a
// clip exactly the band's size shrinks the drawing by one pixel in each
// direction. A clip one pixel wider and taller than the band makes the
// factor exactly pixels / page size and shifts by (-x, -y): the band's
// pixels are those of the whole image, and stacked bands equal it.
QPdfDocumentRenderOptions bandOptions(QSize pixels, const QRect& band)
{
    QPdfDocumentRenderOptions options;
    options.setScaledSize(pixels);
    options.setScaledClipRect(QRect(band.x(), band.y(), band.width() + 1, band.height() + 1));
    return options;
}

} // namespace

QPdfiumPageHolder::QPdfiumPageHolder(std::weak_ptr<QPdfDocument> document, int index, QSizeF size,
                                     const QPdfiumModule::Api& api)
    : m_document(std::move(document))
    , m_index(index)
    , m_size(size)
    , m_api(api)
{}

QPdfiumPage::QPdfiumPage(std::shared_ptr<QPdfiumPageHolder> holder, int index)
    : m_holder(std::move(holder))
    , m_index(index)
{}

QPdfiumPage::~QPdfiumPage() = default;

qreal QPdfiumPage::width() const
{
    return m_holder ? m_holder->size().width() : -1;
}

qreal QPdfiumPage::height() const
{
    return m_holder ? m_holder->size().height() : -1;
}

QSize QPdfiumPage::pixelSize(QSizeF points, qreal scale)
{
    // Checked in double before any conversion to int: 0, negative, NaN and
    // huge scales all end here.
    const double w = ceilTolerant(double(scale) * points.width());
    const double h = ceilTolerant(double(scale) * points.height());
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > MaxPixels || h > MaxPixels)
        return {};
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::shared_ptr<QPdfDocument> QPdfiumPage::renderTarget(qreal scale, QSize& pixels) const
{
    if (!m_holder)
        return nullptr;
    std::shared_ptr<QPdfDocument> document = m_holder->document();
    if (!document)
        return nullptr;
    pixels = pixelSize(m_holder->size(), scale);
    if (!pixels.isValid()) {
        qDebug("(null) image for rendering");
        return nullptr;
    }
    return document;
}

QImage QPdfiumPage::image(qreal scale) const
{
    QSize pixels;
    const std::shared_ptr<QPdfDocument> document = renderTarget(scale, pixels);
    if (!document)
        return {};
    // No render flags: annotations are left out, as the export draws them.
    QImage image =
        m_holder->api().render(document.get(), m_holder->index(), pixels, QPdfDocumentRenderOptions());
    if (image.isNull() || image.size() != pixels || image.format() != QImage::Format_ARGB32)
        return {};
    compositeOverWhite(image);
    image.reinterpretAsFormat(QImage::Format_RGBA8888);
    return image;
}

QImage QPdfiumPage::image(qreal scale, const QRect& band) const
{
    QSize pixels;
    const std::shared_ptr<QPdfDocument> document = renderTarget(scale, pixels);
    if (!document)
        return {};
    const QRect cut = band.intersected(QRect(QPoint(0, 0), pixels));
    if (cut.isEmpty())
        return {};
    // No render flags, as image(scale): both forms draw the same pixels.
    QImage image =
        m_holder->api().render(document.get(), m_holder->index(), cut.size(), bandOptions(pixels, cut));
    if (image.isNull() || image.size() != cut.size() || image.format() != QImage::Format_ARGB32)
        return {};
    compositeOverWhite(image);
    image.reinterpretAsFormat(QImage::Format_RGBA8888);
    return image;
}
