#pragma once

#include <QColor>
#include <QQuickPaintedItem>

class QHoverEvent;
class QPainter;

/// A field's painted border: a rectangle inset by half a pixel in `color`, 3 px wide while
/// active or hovered, else 1 px. Accepts hover events from construction. GUI thread only.
class TLAnnotationBorder : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    /// 3 while active or hovered, else 1 (read when QML reads it; no signal).
    Q_PROPERTY(int borderWidth READ borderWidth CONSTANT)
    Q_PROPERTY(bool isHovered READ isHovered WRITE setIsHovered NOTIFY isHoveredChanged)

public:
    explicit TLAnnotationBorder(QQuickItem* parent = nullptr);

    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] bool isActive() const { return m_isActive; }
    [[nodiscard]] int borderWidth() const { return m_isActive || m_isHovered ? 3 : 1; }
    [[nodiscard]] bool isHovered() const { return m_isHovered; }

    void paint(QPainter* painter) override;

public slots:
    /// Each stores, repaints and emits only on change.
    void setColor(QColor color);
    void setIsActive(bool isActive);
    void setIsHovered(bool isHovered);

signals:
    void colorChanged(QColor color);
    void isActiveChanged(bool isActive);
    void isHoveredChanged(bool isHovered);

protected:
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;

private:
    QColor m_color{Qt::black};
    bool m_isActive = false;
    bool m_isHovered = false;
};
