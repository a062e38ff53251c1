#pragma once

#include "support/TestPdf.h"

#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

/// PDF files for the page wrapper's, the render session's and the preview
/// provider's tests, made at test time: QPdfWriter pages (text, paths,
/// photos; needs a QGuiApplication for fonts) and qpdf pages
/// (buildTestPdf: boxes, /Rotate, encryption). All at 72 dpi, so one point
/// is one pixel at scale 1.
namespace CQ::Test::PdfFixtures {

/// A point (in points from the displayed top-left corner) inside a solid
/// glyph stroke of textPages()' page 1, and one on blank paper.
struct Probes
{
    QPointF ink;
    QPointF paper{5, 5};
};

/// `count` pages of `size` points; page n carries "H<n>" in DejaVu Sans Bold
/// 96 pt, black, its top-left at (72, 72). Returns the probes, ink found
/// with QPainterPath::contains over a 5 × 5 neighbourhood.
[[nodiscard]] bool textPages(const QString& path, int count, QSizeF size, Probes* probes = nullptr);
/// qpdf pages written to `path` (buildTestPdf + writeFile).
[[nodiscard]] bool qpdfPages(const QString& path, const std::vector<TestPdfPage>& pages,
                             const TestPdfOptions& options = {});
/// `count` Letter pages, each `paths` stroked and filled random cubic curves
/// (fixed seed): slow to render at zoom 2 (a few hundred ms a page here).
[[nodiscard]] bool pathPages(const QString& path, int count, int paths);
/// `count` Letter pages of dense 9 pt text (60 lines of 100 characters).
[[nodiscard]] bool denseTextPages(const QString& path, int count);
/// `count` Letter pages, each one full-page 1275 × 1650 colour image (fixed
/// seed gradient and noise).
[[nodiscard]] bool photoPages(const QString& path, int count);
/// Bytes that are no PDF.
[[nodiscard]] bool junkFile(const QString& path);

} // namespace CQ::Test::PdfFixtures
