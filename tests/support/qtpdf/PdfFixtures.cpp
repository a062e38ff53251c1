/*
 * Generates PDF files for rendering tests, each function returning false when its file could not
 * be produced. The painted kinds share writePages(), which owns the writer, page size and page
 * breaks and calls back once per page for the drawing. Text comes from bundled fonts and random
 * content from a fixed seed, so repeated runs paint the same pages. textPages() also searches the
 * glyph outlines for a point that is certain to be black, and the two remaining functions bypass
 * the painter to write built or deliberately invalid bytes.
 */
#include "support/qtpdf/PdfFixtures.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <random>

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRectF>

namespace CQ::Test::PdfFixtures {

namespace {

// 8.5 by 11 inches at 72 points to the inch.
constexpr QSizeF Letter{612, 792};
// Each generator seeds its own engine with this, so one fixture's content doesn't depend on which
// others were made before it.
constexpr unsigned Seed = 35;

// The DejaVu family of the export's tests, added once per process, so the
// pages look the same whatever fonts the machine has.
QString dejaVuFamily()
{
    // A function-local static is initialised once, even with concurrent callers, so the font files
    // are registered a single time.
    static const QString family = [] {
        QString name = QStringLiteral("DejaVu Sans");
        for (const char* file : {CQ_TEST_FONT_REGULAR, CQ_TEST_FONT_BOLD}) {
            // A file that fails to load gives an id without families, and the name found so far
            // stays. When both load, the bold file's family name is the one returned.
            const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                name = families.front();
        }
        return name;
    }();
    return family;
}

// A font of `pixels` units: at 72 dpi one unit is one point on the page.
QFont dejaVu(int pixels, bool bold)
{
    QFont font(dejaVuFamily());
    font.setPixelSize(pixels);
    font.setBold(bold);
    // Hinting would shift outlines towards the pixel grid, and the painted glyphs could then
    // differ from the path that textPages() probes.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Paints `count` pages of `size` points into a PDF at `path`: paint(painter,
// n) draws page n (from 0). One unit is one point (72 dpi, no margins). The
// paper is left unpainted, so a renderer sees it transparent.
template <typename Paint>
bool writePages(const QString& path, int count, QSizeF size, Paint paint)
{
    if (count < 1)
        return false;
    QPdfWriter writer(path);
    writer.setResolution(72);
    // ExactMatch keeps an unusual size as given; a looser policy could swap it for a standard size
    // that is merely close.
    if (!writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch)))
        return false;
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int n = 0; n < count; ++n) {
        // The painter starts on an open first page, so a break is needed only between pages: three
        // pages take two newPage() calls.
        if (n > 0 && !writer.newPage())
            return false;
        paint(painter, n);
    }
    // end() finishes the document, so its result is part of whether the file is usable.
    return painter.end();
}

// The first point, on a 1-point grid over the path's bounds, whose 5 x 5
// neighbourhood lies inside `path`.
QPointF solidPoint(const QPainterPath& path)
{
    const QRectF bounds = path.boundingRect();
    for (double y = std::floor(bounds.top()); y <= bounds.bottom(); ++y) {
        for (double x = std::floor(bounds.left()); x <= bounds.right(); ++x) {
            bool inside = true;
            // Tests up to 25 points, offsets -2 to 2 on both axes, and gives up at the first one
            // outside. The margin keeps the chosen point clear of antialiased edges.
            for (int dy = -2; dy <= 2 && inside; ++dy) {
                for (int dx = -2; dx <= 2 && inside; ++dx)
                    inside = path.contains(QPointF(x + dx, y + dy));
            }
            if (inside)
                return {x, y};
        }
    }
    // Stands for "none found"; callers detect it by the negative x.
    return {-1, -1};
}

} // namespace

bool textPages(const QString& path, int count, QSizeF size, Probes* probes)
{
    const QFont font = dejaVu(96, true);
    const QPointF topLeft(72, 72);
    // drawText() places text by its baseline, not its top. Adding the ascent, measured for the
    // painting device, converts one to the other: an ascent of 90 would put the baseline at y =
    // 162.
    const auto baselineOf = [&](QPaintDevice* device) {
        return topLeft + QPointF(0, QFontMetricsF(font, device).ascent());
    };
    QPointF ink(-1, -1);
    const bool written = writePages(path, count, size, [&](QPainter& painter, int n) {
        const QString text = QStringLiteral("H%1").arg(n + 1);
        const QPointF baseline = baselineOf(painter.device());
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(baseline, text);
        // Only the first page is probed. The path uses the same baseline and font as the
        // drawText() call above, so its coordinates are page coordinates.
        if (n == 0) {
            QPainterPath glyphs;
            glyphs.addText(baseline, font, text);
            ink = solidPoint(glyphs);
        }
    });
    // Without a solid point the result is false even though the file exists, and the caller's
    // probes stay unchanged.
    if (!written || ink.x() < 0)
        return false;
    if (probes)
        probes->ink = ink;
    return true;
}

bool qpdfPages(const QString& path, const std::vector<TestPdfPage>& pages, const TestPdfOptions& options)
{
    // Turns an exception from building or writing into the same false that the painted fixtures
    // return.
    try {
        return writeFile(QFile::encodeName(path).toStdString(), buildTestPdf(pages, options));
    } catch (const std::exception&) {
        return false;
    }
}

bool pathPages(const QString& path, int count, int paths)
{
    std::mt19937 random(Seed);
    std::uniform_real_distribution<double> x(0, Letter.width());
    std::uniform_real_distribution<double> y(0, Letter.height());
    std::uniform_int_distribution<int> channel(0, 255);
    std::uniform_real_distribution<double> width(0.5, 4);
    std::uniform_real_distribution<double> reach(-60, 60);
    return writePages(path, count, Letter, [&](QPainter& painter, int) {
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < paths; ++i) {
            // Curves within 120 points of their start: many edges, small
            // fills.
            const QPointF start(x(random), y(random));
            const auto nearStart = [&] { return start + QPointF(reach(random), reach(random)); };
            QPainterPath curve(start);
            // Each segment draws two control points and an end point, all offset from the curve's
            // start rather than from the previous segment, so the shape folds over itself instead
            // of wandering off.
            for (int segment = 0; segment < 3; ++segment) {
                const QPointF c1 = nearStart();
                const QPointF c2 = nearStart();
                curve.cubicTo(c1, c2, nearStart());
            }
            // Alpha 96 of 255 is about 38 % opaque, so overlapping fills have to be blended.
            const QColor fill(channel(random), channel(random), channel(random), 96);
            const QColor stroke(channel(random), channel(random), channel(random));
            painter.setPen(QPen(stroke, width(random)));
            painter.setBrush(fill);
            painter.drawPath(curve);
        }
    });
}

bool denseTextPages(const QString& path, int count)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz";
    std::mt19937 random(Seed);
    // Both bounds are inclusive: 0 to 25 covers the 26 letters and leaves out the array's
    // terminating null.
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> wordLength(2, 9);
    const QFont font = dejaVu(9, false);
    return writePages(path, count, Letter, [&](QPainter& painter, int) {
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int line = 0; line < 60; ++line) {
            QString text;
            text.reserve(100);
            while (text.size() < 100) {
                // Letters stop at 99 so that the space after them is at most the 100th character.
                // At 97 characters a five-letter word is cut to two letters, and the space brings
                // the line to exactly 100.
                for (int k = wordLength(random); k > 0 && text.size() < 99; --k)
                    text += QLatin1Char(Letters[letter(random)]);
                text += QLatin1Char(' ');
            }
            // Baselines run from 48 to 48 + 59 * 12 = 756, inside the 792-point page.
            painter.drawText(QPointF(36, 48 + line * 12), text);
        }
    });
}

bool photoPages(const QString& path, int count)
{
    std::mt19937 random(Seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    // 150 pixels per inch on a Letter page. One buffer serves all pages, since each page
    // overwrites every pixel before it is drawn.
    QImage photo(1275, 1650, QImage::Format_RGB32);
    return writePages(path, count, Letter, [&](QPainter& painter, int n) {
        // A different gradient per page, with noise that compression keeps.
        for (int row = 0; row < photo.height(); ++row) {
            auto* pixels = reinterpret_cast<QRgb*>(photo.scanLine(row));
            for (int column = 0; column < photo.width(); ++column) {
                const int r = column * 255 / photo.width() + noise(random);
                const int g = row * 255 / photo.height() + noise(random);
                // The page number shifts blue by 37 per page, and the modulo wraps the ramp before
                // noise is added. On page index 1 the top-left pixel starts at 37; noise of -40
                // makes it -3, which qBound() raises to 0.
                const int b = (n * 37 + (column + row) / 12) % 256 + noise(random);
                pixels[column] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
            }
        }
        painter.drawImage(QRectF(QPointF(0, 0), Letter), photo);
    });
}

bool junkFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray line("this is not a PDF\n");
    // 64 lines of 18 bytes make 1152 bytes.
    for (int i = 0; i < 64; ++i) {
        if (file.write(line) != line.size())
            return false;
    }
    // write() may only fill QFile's buffer, so a full disk can first show up here.
    return file.flush();
}

} // namespace CQ::Test::PdfFixtures
