#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

/// Pixel work of the drawing: the blank drawing, the colour marker in pixel (0, 0), recolouring,
/// turning an imported picture into a one-colour mask, and reading and writing files. Every
/// pixel is read through QImage::pixel, so any image format reads the same. Stateless; any
/// thread (QImage only).
namespace PaintImaging {

/// The drawing's size.
constexpr int DrawingWidth = 1200;
constexpr int DrawingHeight = 900;

/// A transparent ARGB32 (not premultiplied) image of `size`.
[[nodiscard]] QImage blankDrawing(QSize size = QSize(DrawingWidth, DrawingHeight));

/// The colour index pixel (0, 0) carries: its alpha, when its red, green and blue are equal
/// and the alpha is below `modelSize`; none otherwise.
[[nodiscard]] std::optional<int> markerIndex(const QImage& image, int modelSize);
/// The index of the first entry of `model` whose red, green and blue equal those of the first
/// pixel (row by row) with alpha above 0x80; none when no pixel matches.
[[nodiscard]] std::optional<int> scanColor(const QImage& image, const QList<QColor>& model);
/// Pixel (0, 0) := (index << 24) | 0xFFFFFF, or 0xFFFFFFFF for a negative index.
void writeMarker(QImage& image, int index);
/// Every pixel takes `color`'s red, green and blue and keeps its alpha (SourceIn fill).
void recolor(QImage& image, const QColor& color);

/// An imported picture as a drawing of `size`: grey, lightened, contrast raised, then every
/// pixel darker than the mean grey of the visible pixels black with its alpha, the rest
/// transparent; placed centred (a larger picture is cut evenly on both sides). None when no
/// pixel of the picture has an alpha above 0 (there is no mean).
[[nodiscard]] std::optional<QImage> importedDrawing(const QImage& picture,
                                                    QSize size = QSize(DrawingWidth, DrawingHeight));

/// The picture at `path`: the format detected from the content, else the upper-case suffix's,
/// "JPG", "PNG", "BMP" in this order; a null image when none reads.
[[nodiscard]] QImage readPicture(const QString& path);
/// Writes `image` as PNG to `path`, mode 0600, through a temporary file renamed over it; false
/// on any failure, with nothing left behind.
bool writePng(const QImage& image, const QString& path);

} // namespace PaintImaging
