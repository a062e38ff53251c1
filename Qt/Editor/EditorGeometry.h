#pragma once

#include "foundation/Object.h"
#include "records/Color.h"
#include "records/Rect.h"

#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

/// The editor's arithmetic, free of Qt items and kernel objects so that tests
/// reach every rule directly. Page geometry is in PDF points; a kernel
/// rectangle is fractions of its page (x and width of the width, y and height
/// of the height).
namespace EditorGeometry {

/// Values set from QML count as equal when |a - b| * 10^12 <= min(|a|, |b|).
[[nodiscard]] bool fuzzyEqual(double a, double b);
/// Each of the four components fuzzy-equal.
[[nodiscard]] bool fuzzyEqual(const QRectF& a, const QRectF& b);
[[nodiscard]] bool fuzzyEqual(const CQ::Rect& a, const CQ::Rect& b);

/// The frame of a kernel rectangle on a page of `page` points: each product
/// truncated toward zero on its own (so the right edge is left + width - 1).
[[nodiscard]] QRect frameFromKernel(const CQ::Rect& rect, QSizeF page);
/// The kernel rectangle of a frame, in double precision, QRect's width and
/// height (right - left + 1).
[[nodiscard]] CQ::Rect kernelFromFrame(const QRect& frame, QSizeF page);

/// A new field of kernel kind `type` (1..6) centred in `visible` on a page of
/// `page` points, as fractions. Sizes in single precision: text 0.2 W x w/5,
/// date 0.15 W x w/2, checkbox 0.035 W square, any other 0.13 W x 0.75 w.
/// It always lies on the page and overlaps `visible` (inside it when it fits).
/// `taken` holds the rectangles, in points, of the page's other fields: the
/// new field overlaps none of them, nor their owner labels (18 points above
/// each field), where `visible` has a free place, taking
/// the free place of a 12-point grid nearest to the centre; in a view too full
/// for that it never starts where another field does (within half a point).
[[nodiscard]] CQ::Rect newFieldRect(int type, QSizeF page, const QRectF& visible,
                                    const std::vector<QRectF>& taken = {});
/// The visible part of a page: `viewport` moved by minus `scrollPoint`,
/// intersected with (0, 0, page); the whole page when `scrollPoint` is
/// absent (no page item registered) or the page is out of the viewport.
[[nodiscard]] QRectF visiblePart(const QRectF& viewport, std::optional<QPointF> scrollPoint, QSizeF page);

/// Exactly 32 hex digits (either case): the identifier; anything else
/// (other lengths, other characters) none. Never throws.
[[nodiscard]] std::optional<std::string> annotationIdText(const QString& text);
/// The field identifier of a text accepted by annotationIdText(); none
/// otherwise. Never throws.
[[nodiscard]] std::optional<CQ::Object::ID> fieldId(const QString& text);

/// The colour of a participant's record, read component by component.
[[nodiscard]] QColor participantColor(const CQ::Color& color);

/// The owner's badge texts from first name, last name and the third text
/// (user name or e-mail): see the table in the design (initials keep case,
/// counted in QChars).
struct OwnerNames
{
    QString ownerName;
    QString initials;
};
[[nodiscard]] OwnerNames ownerNames(const QString& first, const QString& last, const QString& third);

} // namespace EditorGeometry
