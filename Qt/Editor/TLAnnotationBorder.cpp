/*
 * Paints a rectangular outline whose thickness follows two flags, active and hovered. Each setter
 * stores its value, then schedules a repaint with update() and emits its signal; paint() later
 * reads the stored fields. The hover handlers join the same path through setIsHovered().
 */
#include "Editor/TLAnnotationBorder.h"

#include <QHoverEvent>
#include <QPainter>
#include <QPen>

TLAnnotationBorder::TLAnnotationBorder(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // Without this Qt Quick delivers no hover events, and the two handlers below would not run.
    setAcceptHoverEvents(true);
}

// A 100 by 40 item gives a 99 by 39 rectangle, as int(99.5) is 99 and int(39.5) is 39.
void TLAnnotationBorder::paint(QPainter* painter)
{
    painter->save();
    // Inset by half a pixel so that the thin pen's right and bottom edges stay inside the item.
    const QRect rect(0, 0, int(width() - 0.5), int(height() - 0.5));
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(m_color, m_isActive || m_isHovered ? 3.0 : 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    painter->drawRect(rect);
    painter->restore();
}

void TLAnnotationBorder::setColor(QColor color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    emit colorChanged(color);
}

void TLAnnotationBorder::setIsActive(bool isActive)
{
    if (m_isActive == isActive)
        return;
    m_isActive = isActive;
    update();
    emit isActiveChanged(isActive);
}

void TLAnnotationBorder::setIsHovered(bool isHovered)
{
    if (m_isHovered == isHovered)
        return;
    m_isHovered = isHovered;
    update();
    emit isHoveredChanged(isHovered);
}

void TLAnnotationBorder::hoverEnterEvent(QHoverEvent* event)
{
    QQuickPaintedItem::hoverEnterEvent(event);
    setIsHovered(true);
}

void TLAnnotationBorder::hoverLeaveEvent(QHoverEvent* event)
{
    QQuickPaintedItem::hoverLeaveEvent(event);
    setIsHovered(false);
}
