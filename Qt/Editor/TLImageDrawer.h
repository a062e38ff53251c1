#pragma once

#include <QImage>
#include <QQuickPaintedItem>

class QPainter;

/// Shows one image stretched over the whole item (aspect ratio not kept) on
/// a white fill. setImage() converts the image once to
/// Format_ARGB32_Premultiplied, the painter's fast format, and keeps only
/// that; the same image again (equal after conversion) changes nothing and
/// emits nothing. An image with no pixels draws nothing and is logged
/// "*WARNING!! img size is null" when set.
///
/// The texture has the image's own pixels, whatever the item's size: a page
/// item sized in points and scaled by the document's zoom shows an image
/// rendered at that zoom pixel for pixel, not a copy resampled to the item's
/// size and scaled up again. GUI thread.
class TLImageDrawer : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit TLImageDrawer(QQuickItem* parent = nullptr);

    [[nodiscard]] QImage image() const { return m_image; }
    void paint(QPainter* painter) override;

public slots:
    void setImage(const QImage& image);

signals:
    void imageChanged(QImage image);

protected:
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void matchTexture();

    QImage m_image; // Format_ARGB32_Premultiplied, or null
};
