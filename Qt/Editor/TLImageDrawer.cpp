#include "Editor/TLImageDrawer.h"

#include <utility>

#include <QColor>
#include <QPainter>
#include <QRectF>

TLImageDrawer::TLImageDrawer(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setFillColor(Qt::white);
}

void TLImageDrawer::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->drawImage(boundingRect(), m_image, QRectF(m_image.rect()));
}

void TLImageDrawer::setImage(const QImage& image)
{
    // Converted once here, so that no paint converts it again; a null image stays null.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted == m_image)
        return;
    // Qt 5 makes every image without pixels null, so paint() could not tell it from "no image".
    if (image.width() == 0 || image.height() == 0)
        qWarning("*WARNING!! img size is null");
    m_image = std::move(converted);
    matchTexture();
    update();
    emit imageChanged(m_image);
}

void TLImageDrawer::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    matchTexture();
}

void TLImageDrawer::matchTexture()
{
    // Without an image only the fill shows, at any size.
    if (!m_image.isNull())
        setTextureSize(m_image.size());
}
