#include "Editor/EditorGeometry.h"

#include "records/AnnotationData.h"

#include <algorithm>
#include <cmath>

namespace EditorGeometry {

bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

bool fuzzyEqual(const QRectF& a, const QRectF& b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width()) &&
           fuzzyEqual(a.height(), b.height());
}

bool fuzzyEqual(const CQ::Rect& a, const CQ::Rect& b)
{
    return fuzzyEqual(a.x, b.x) && fuzzyEqual(a.y, b.y) && fuzzyEqual(a.width, b.width) &&
           fuzzyEqual(a.height, b.height);
}

QRect frameFromKernel(const CQ::Rect& rect, QSizeF page)
{
    // Each product on its own, truncated toward zero. A thousandth of a point
    // is added first: fractions kept in single precision bring a stored frame
    // back as 337.99999... and it would lose a point on every store and read.
    const auto points = [](double value) { return static_cast<int>(value + 1e-3); };
    return QRect(points(rect.x * page.width()), points(rect.y * page.height()),
                 points(rect.width * page.width()), points(rect.height * page.height()));
}

CQ::Rect kernelFromFrame(const QRect& frame, QSizeF page)
{
    return CQ::Rect{frame.x() / page.width(), frame.y() / page.height(), frame.width() / page.width(),
                    frame.height() / page.height()};
}

namespace {

// The grid a new field's place is searched on, in points.
constexpr float PlacementStep = 12.0f;
// Corners closer than this, in points, count as one place.
constexpr float SamePlace = 0.5f;
// A field's owner label stands on its top edge, about this high in points: a field placed right
// below another would have its label over that one.
constexpr float LabelSpace = 18.0f;

// The starts a field of `length` may take along one axis: those that keep it inside the visible
// span [start, end]; when it is longer than that span, the one start nearest the span that
// keeps it on the page [0, pageLength].
struct Starts
{
    float low;
    float high;
};

Starts startsWithin(float length, float start, float end, float pageLength)
{
    if (length <= end - start)
        return {start, end - length};
    const float only = std::clamp(start, 0.0f, std::max(0.0f, pageLength - length));
    return {only, only};
}

// The place of a `PlacementStep` grid over the starts, anchored at `from`, nearest to `from`
// that `isFree` accepts (row by row from the top-left among equally near ones).
template <typename Free>
std::optional<QPointF> nearestFreePlace(Starts xs, Starts ys, QPointF from, const Free& isFree)
{
    const auto gridStart = [](float low, float anchor) {
        return anchor - PlacementStep * std::floor((anchor - low) / PlacementStep);
    };
    std::optional<QPointF> best;
    float bestDistance = 0;
    for (float y = gridStart(ys.low, static_cast<float>(from.y())); y <= ys.high; y += PlacementStep) {
        for (float x = gridStart(xs.low, static_cast<float>(from.x())); x <= xs.high; x += PlacementStep) {
            const float dx = x - static_cast<float>(from.x());
            const float dy = y - static_cast<float>(from.y());
            const float distance = dx * dx + dy * dy;
            if ((!best || distance < bestDistance) && isFree(x, y)) {
                best = QPointF(x, y);
                bestDistance = distance;
            }
        }
    }
    return best;
}

} // namespace

CQ::Rect newFieldRect(int type, QSizeF page, const QRectF& visible, const std::vector<QRectF>& taken)
{
    const auto pageWidth = static_cast<float>(page.width());
    const auto pageHeight = static_cast<float>(page.height());
    float width = 0;
    float height = 0;
    switch (type) {
    case CQ::AnnotationData::TypeText:
        width = 0.2f * pageWidth;
        height = width / 5;
        break;
    case CQ::AnnotationData::TypeDate:
        width = 0.15f * pageWidth;
        height = width / 2;
        break;
    case CQ::AnnotationData::TypeCheckbox:
        width = 0.035f * pageWidth;
        height = width;
        break;
    default: // signature, initials, free paint
        width = 0.13f * pageWidth;
        height = 0.75f * width;
        break;
    }
    const auto left = static_cast<float>(visible.x());
    const auto top = static_cast<float>(visible.y());
    const auto right = left + static_cast<float>(visible.width());
    const auto bottom = top + static_cast<float>(visible.height());
    // Centred in the visible part; a field larger than that part (only a strip of the page is
    // shown) is moved onto the page, overlapping the strip, instead of sticking out of it.
    const Starts xs = startsWithin(width, left, right, pageWidth);
    const Starts ys = startsWithin(height, top, bottom, pageHeight);
    float x = std::clamp(left + static_cast<float>(visible.width()) / 2 - width / 2, xs.low, xs.high);
    float y = std::clamp(top + static_cast<float>(visible.height()) / 2 - height / 2, ys.low, ys.high);

    // A field placed over another would hide it: the new one takes the free place in sight
    // nearest to the centre of the visible part; where the view is too full for that, the
    // nearest place, in sight, then on the page, whose corner is nobody else's.
    const auto withLabel = [](const QRectF& field) { return field.adjusted(0, -LabelSpace, 0, 0); };
    const auto overlapsNone = [&taken, &withLabel, width, height](float px, float py) {
        const QRectF candidate = withLabel(QRectF(px, py, width, height));
        return std::none_of(taken.begin(), taken.end(), [&](const QRectF& other) {
            const QRectF common = candidate.intersected(withLabel(other));
            return common.width() > SamePlace && common.height() > SamePlace;
        });
    };
    const auto cornerFree = [&taken](float px, float py) {
        return std::none_of(taken.begin(), taken.end(), [px, py](const QRectF& other) {
            return std::abs(static_cast<float>(other.x()) - px) < SamePlace &&
                   std::abs(static_cast<float>(other.y()) - py) < SamePlace;
        });
    };
    if (!overlapsNone(x, y)) {
        const QPointF centred(x, y);
        std::optional<QPointF> place = nearestFreePlace(xs, ys, centred, overlapsNone);
        if (!place)
            place = nearestFreePlace(xs, ys, centred, cornerFree);
        if (!place)
            place = nearestFreePlace({0, std::max(0.0f, pageWidth - width)},
                                     {0, std::max(0.0f, pageHeight - height)}, centred, cornerFree);
        if (place) {
            x = static_cast<float>(place->x());
            y = static_cast<float>(place->y());
        }
    }
    return CQ::Rect{x / page.width(), y / page.height(), width / page.width(), height / page.height()};
}

QRectF visiblePart(const QRectF& viewport, std::optional<QPointF> scrollPoint, QSizeF page)
{
    const QRectF whole(QPointF(0, 0), page);
    if (!scrollPoint)
        return whole;
    // A page out of the viewport (asked for before the view scrolled to it)
    // counts as wholly visible, so a new field lands on it, not off it.
    const QRectF part = viewport.translated(-*scrollPoint).intersected(whole);
    return part.isEmpty() ? whole : part;
}

std::optional<std::string> annotationIdText(const QString& text)
{
    if (text.size() != 32)
        return std::nullopt;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return std::nullopt;
    }
    return text.toStdString();
}

std::optional<CQ::Object::ID> fieldId(const QString& text)
{
    // The parse throws only for lengths other than 0 and 32, which the check rules out.
    const std::optional<std::string> checked = annotationIdText(text);
    if (!checked)
        return std::nullopt;
    return CQ::Object::ID::fromString(*checked);
}

QColor participantColor(const CQ::Color& color)
{
    return QColor(color.red, color.green, color.blue, color.alpha);
}

OwnerNames ownerNames(const QString& first, const QString& last, const QString& third)
{
    if (!first.isEmpty() && !last.isEmpty())
        return {first + QLatin1Char(' ') + last, QString(first.front()) + last.front()};
    if (!first.isEmpty())
        return {first, first.left(2)};
    if (!last.isEmpty())
        return {last, last.left(2)};
    return {third, third.left(2)};
}

} // namespace EditorGeometry
