#pragma once

#include <memory>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>

class QPdfDocument;
class QPdfiumPageHolder;

/// A handle of one page of a QPdfium: a strong reference to the page's
/// holder (none for an index out of range) and the index. Copies share the
/// holder.
///
/// image(scale) renders the page at ceil(scale × size) pixels with no
/// render flags (no annotations, as the export draws them), then composites
/// the result over white in place, in one pass over QtPdf's own buffer, and
/// hands it out as Format_RGBA8888 with bytes R, G, B, A and alpha 0xFF.
/// Never a second image, never a QPainter. An empty image when there is no
/// page, the document is gone, the size is not a positive finite pixel size
/// (logged: "(null) image for rendering") or QtPdf fails.
///
/// image(scale, band) renders only the rows and columns of `band`, given in
/// pixels of the whole image that image(scale) would make (pixelSize()),
/// and composites it the same way: the band's pixels of the whole page
/// image, in an image of the band's size. The band is cut to the page image;
/// an empty image when nothing is left. Only that band's memory is taken, so
/// a page too large for one image is rendered band by band.
class QPdfiumPage
{
public:
    QPdfiumPage(std::shared_ptr<QPdfiumPageHolder> holder, int index);
    virtual ~QPdfiumPage();
    QPdfiumPage(const QPdfiumPage&) = default;
    QPdfiumPage& operator=(const QPdfiumPage&) = default;

    /// The page's size in PDF points; -1 without a page.
    [[nodiscard]] qreal width() const;
    [[nodiscard]] qreal height() const;
    [[nodiscard]] int index() const noexcept { return m_index; }
    [[nodiscard]] QImage image(qreal scale) const;
    [[nodiscard]] QImage image(qreal scale, const QRect& band) const;
    /// The shared holder (empty without a page); tests compare it.
    [[nodiscard]] const std::shared_ptr<QPdfiumPageHolder>& holder() const noexcept { return m_holder; }

    /// The pixel size image(scale) makes of `points`: ceil of each product,
    /// a product less than a millionth of itself above an integer taken as
    /// that integer (so 842 × (400.f / 842), 400.0000064, is 400: scales
    /// computed in single precision do not add a pixel). Invalid when not
    /// finite, below 1 or above 32767 on either side.
    [[nodiscard]] static QSize pixelSize(QSizeF points, qreal scale);

private:
    /// The open document and the page's size in pixels at `scale`; null
    /// (logged for a size that is not drawable) when there is nothing to draw.
    [[nodiscard]] std::shared_ptr<QPdfDocument> renderTarget(qreal scale, QSize& pixels) const;

    std::shared_ptr<QPdfiumPageHolder> m_holder;
    int m_index;
};
