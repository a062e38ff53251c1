#pragma once

#include <vector>

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>

/// The arithmetic of a print: which pages, at what scale, in which bands. Pure; any thread.
namespace PrintPlan {

/// The most bytes one band image of a page may take (4 bytes a pixel): a Letter page at
/// 600 dpi is about 135 MiB.
inline constexpr qint64 DefaultBandBytes = qint64(64) << 20;

/// Pages are printed as images: the least resolution they are drawn at, and the most that a
/// printer's own best is taken up to (a Letter page at 600 dpi is about 135 MiB in bands).
inline constexpr int MinimumDpi = 300;
inline constexpr int MaximumChosenDpi = 600;

/// The resolution to print at, from the printer's `current` one, whether it writes a file, and
/// the resolutions the printer says it supports: a file at least MinimumDpi; a printer its best
/// supported resolution taken within MinimumDpi to MaximumChosenDpi (MinimumDpi when it tells
/// none); never below `current`.
[[nodiscard]] int resolution(int current, bool toFile, const QList<int>& supported);

/// Pages to print, 0-based, `end` exclusive.
struct PageRange
{
    int first = 0;
    int end = 0;

    friend bool operator==(const PageRange& a, const PageRange& b)
    {
        return a.first == b.first && a.end == b.end;
    }
};

/// From the dialog's 1-based range (0 where the user chose none): both 0 give every page;
/// otherwise from `fromPage` (0 counts as 1) through `toPage`, cut at `pageCount` (a `toPage`
/// of 0 reads as the last page). `first` is never past `end`.
[[nodiscard]] PageRange pageRange(int fromPage, int toPage, int pageCount);

/// The factor that fits a page of `pagePoints` into `printable` (device pixels) keeping its
/// proportions: min(height ratio, width ratio). 0 when either size is not positive.
[[nodiscard]] double scale(QSizeF pagePoints, const QRectF& printable);

/// Horizontal bands covering an image of `pixels`, top to bottom, each full width and at most
/// `limitBytes` (4 bytes a pixel) but at least one row: one band when the whole image fits.
/// Empty for an empty size.
[[nodiscard]] std::vector<QRect> bands(QSize pixels, qint64 limitBytes);

} // namespace PrintPlan
