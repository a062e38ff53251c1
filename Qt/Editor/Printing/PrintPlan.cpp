/*
 * Turns page counts, sizes and resolutions into the limits a print runs within. Each function
 * works from its arguments alone, and sizes that are not positive give 0 or an empty list.
 */
#include "Editor/Printing/PrintPlan.h"

#include <algorithm>

namespace PrintPlan {

int resolution(int current, bool toFile, const QList<int>& supported)
{
    int wanted = MinimumDpi;
    if (!toFile && !supported.isEmpty()) {
        const int best = *std::max_element(supported.begin(), supported.end());
        wanted = std::clamp(best, MinimumDpi, MaximumChosenDpi);
    }
    return std::max(current, wanted);
}

PageRange pageRange(int fromPage, int toPage, int pageCount)
{
    const int count = std::max(pageCount, 0);
    if (fromPage <= 0 && toPage <= 0)
        return {0, count};
    // A range with no end reads as "through the last page", not as nothing.
    const int end = toPage <= 0 ? count : std::min(toPage, count);
    // Capping at `end` makes a backward range empty: from 5 to 3 gives {3, 3}.
    const int first = std::min(std::max(fromPage - 1, 0), end);
    return {first, end};
}

double scale(QSizeF pagePoints, const QRectF& printable)
{
    // Written as negated comparisons so that NaN is turned away too.
    if (!(pagePoints.width() > 0) || !(pagePoints.height() > 0) || !(printable.width() > 0) ||
        !(printable.height() > 0))
        return 0;
    return std::min(printable.height() / pagePoints.height(), printable.width() / pagePoints.width());
}

std::vector<QRect> bands(QSize pixels, qint64 limitBytes)
{
    std::vector<QRect> result;
    if (pixels.isEmpty())
        return result;
    const qint64 width = pixels.width();
    const qint64 height = pixels.height();
    // At 5100 x 6600 pixels and 64 MiB this gives 67108864 / 20400 = 3289 rows, so bands of 3289,
    // 3289 and 22.
    const qint64 rows = std::clamp<qint64>(limitBytes / (4 * width), 1, height);
    result.reserve(static_cast<std::size_t>((height + rows - 1) / rows));
    for (qint64 y = 0; y < height; y += rows)
        result.emplace_back(0, int(y), int(width), int(std::min(rows, height - y)));
    return result;
}

} // namespace PrintPlan
