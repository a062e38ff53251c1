// Page images: what the page wrapper adds to QtPdf's own render, and QtPdf
// against pdftoppm.
//
// 1. For three kinds of Letter pages made with QPdfWriter (10 pages of dense
//    text, 10 of 1,000 stroked and filled curves, 10 full-page photos), at
//    scales 1 and 2: all pages of a kind through QPdfiumPage::image() and
//    through QPdfDocument::render() at the same pixel size, in alternating
//    rounds. Prints the median times and the wrapper's extra cost
//    (image / raw - 1) per kind and scale and overall, with the verdict
//    against the target (the wrapper within 5 % of the raw render overall).
// 2. 36 text pages at 72 and 144 dpi: QtPdf per page (the median round's
//    total through image(dpi / 72) over the page count) against pdftoppm per
//    page, (T(36 pages) - T(1 page)) / 35 so that its start-up is left out,
//    writing PPM into a temporary folder. Prints both with the verdict
//    against the target (QtPdf no slower).
// 3. The editor's render session closed while its worker renders one page
//    of 2,000 stroked and filled curves at zoom 2 (shutdown() called as the
//    render starts): the time shutdown() takes, beside the time of that
//    page's render alone, medians over the rounds, with the verdict against
//    the target (the close within 100 ms: the render is not awaited). The
//    session's end then waits for the render thread, outside the timing.
//
// Run it from a Release build without sanitizers.
//
// Usage: PageRenderBench [rounds, default 5]

#include "BenchSupport.h"
#include "Editor/TLPageRenderSession.h"
#include "QPdfium.h"
#include "support/qtpdf/PdfFixtures.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace {

namespace Fixtures = CQ::Test::PdfFixtures;
using CQ::Bench::alternateRounds;
using CQ::Bench::median;

// The wrapper may cost at most this much over the raw render, overall.
constexpr double kTargetExtra = 0.05;
constexpr int kKindPages = 10;
constexpr int kTextPages = 36;
constexpr int kProcessDeadlineMs = 120000;
constexpr int kSlowCurves = 2000;
constexpr double kSlowZoom = 2.0;
// The close of a session mid-render may take at most this long.
constexpr double kTargetCloseMs = 100;

struct Kind
{
    const char* name;
    QString path;
};

double secondsSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Seconds to render every page of `pdf` through the wrapper at `scale`;
// negative when a page failed.
double wrapperRound(QPdfium& pdf, qreal scale)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pdf.pageCount(); ++i) {
        if (pdf.page(i)->image(scale).isNull())
            return -1;
    }
    return secondsSince(timer);
}

// The same through QtPdf's own render at the wrapper's pixel size.
double rawRound(QPdfDocument& document, qreal scale)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < document.pageCount(); ++i) {
        const QSize pixels = QPdfiumPage::pixelSize(document.pageSize(i), scale);
        if (document.render(i, pixels).isNull())
            return -1;
    }
    return secondsSince(timer);
}

void open(QPdfium& pdf, QPdfDocument& document, const QString& path)
{
    if (pdf.loadFile(path, {}) != QPdfium::Success || !pdf.isValid() ||
        document.load(path) != QPdfDocument::NoError)
        throw std::runtime_error("cannot open " + path.toStdString());
}

// Seconds pdftoppm takes for pages 1 to `last` of `path` at `dpi`, as PPM
// files in a temporary folder.
double pdftoppmSeconds(const QString& path, int dpi, int last)
{
    QTemporaryDir out;
    if (!out.isValid())
        throw std::runtime_error("no temporary folder");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList arguments{QStringLiteral("-r"),
                                QString::number(dpi),
                                QStringLiteral("-f"),
                                QStringLiteral("1"),
                                QStringLiteral("-l"),
                                QString::number(last),
                                path,
                                out.filePath(QStringLiteral("page"))};
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(CQ_PDFTOPPM), arguments);
    if (!process.waitForFinished(kProcessDeadlineMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("pdftoppm failed");
    return secondsSince(timer);
}

void compareWithRaw(const std::vector<Kind>& kinds, int rounds)
{
    std::printf("wrapper image() against QtPdf's raw render, %d pages a kind, medians of %d rounds\n",
                kKindPages, rounds);
    std::printf("%-8s %5s %12s %12s %8s\n", "kind", "scale", "image ms", "raw ms", "extra");
    double imageTotal = 0;
    double rawTotal = 0;
    for (const Kind& kind : kinds) {
        QPdfium pdf;
        QPdfDocument document;
        open(pdf, document, kind.path);
        for (const qreal scale : {1.0, 2.0}) {
            // One unmeasured pass of each, so neither pays for first loads.
            wrapperRound(pdf, scale);
            rawRound(document, scale);
            const auto times = alternateRounds(
                rounds, [&] { return wrapperRound(pdf, scale); }, [&] { return rawRound(document, scale); });
            imageTotal += times.first;
            rawTotal += times.second;
            std::printf("%-8s %5.0f %12.1f %12.1f %7.1f%%\n", kind.name, scale, 1000 * times.first,
                        1000 * times.second, 100 * (times.first / times.second - 1));
        }
    }
    const double extra = imageTotal / rawTotal - 1;
    std::printf("%-8s %5s %12.1f %12.1f %7.1f%%\n", "overall", "", 1000 * imageTotal, 1000 * rawTotal,
                100 * extra);
    std::printf("target (within 5 %%): %s\n", extra <= kTargetExtra ? "met" : "missed");
}

void compareWithPdftoppm(const QString& path, int rounds)
{
    std::printf("\nQtPdf against pdftoppm, %d text pages, per page, medians of %d rounds\n", kTextPages,
                rounds);
    std::printf("%-6s %12s %14s\n", "dpi", "QtPdf ms", "pdftoppm ms");
    QPdfium pdf;
    if (pdf.loadFile(path, {}) != QPdfium::Success || pdf.pageCount() != kTextPages)
        throw std::runtime_error("cannot open " + path.toStdString());
    bool met = true;
    for (const int dpi : {72, 144}) {
        const qreal scale = dpi / 72.0;
        wrapperRound(pdf, scale);
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < rounds; ++round) {
            const double seconds = wrapperRound(pdf, scale);
            if (seconds <= 0)
                throw std::runtime_error("a page image failed");
            ours.push_back(seconds / kTextPages);
            const double all = pdftoppmSeconds(path, dpi, kTextPages);
            const double one = pdftoppmSeconds(path, dpi, 1);
            theirs.push_back((all - one) / (kTextPages - 1));
        }
        const double ourMs = 1000 * median(ours);
        const double theirMs = 1000 * median(theirs);
        met = met && ourMs <= theirMs;
        std::printf("%-6d %12.2f %14.2f\n", dpi, ourMs, theirMs);
    }
    std::printf("target (QtPdf no slower): %s\n", met ? "met" : "missed");
}

// Seconds of one shutdown() of a session whose worker has just started the
// render of page 0 of `path` at kSlowZoom.
double shutdownRound(const QString& path)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    TLPageRenderSession session;
    session.setRenderHook([&](int page, double) {
        // -1: the document's open, not a render.
        if (page < 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
    });
    if (!session.setDocument(path, {}))
        throw std::runtime_error("the render session cannot open " + path.toStdString());
    session.requestPage(0, kSlowZoom);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(kProcessDeadlineMs), [&] { return entered; }))
            throw std::runtime_error("the render never started");
    }
    QElapsedTimer timer;
    timer.start();
    session.shutdown();
    const double seconds = secondsSince(timer);
    if (session.worker() != nullptr)
        throw std::runtime_error("shutdown() left a worker");
    // The session's destructor joins the render thread (not timed).
    return seconds;
}

void shutdownDuringRender(const QString& path, int rounds)
{
    std::printf("\nrender session closed during a render: one page of %d curves at zoom %.0f, "
                "medians of %d rounds\n",
                kSlowCurves, kSlowZoom, rounds);
    QPdfium pdf;
    if (pdf.loadFile(path, {}) != QPdfium::Success || pdf.pageCount() != 1)
        throw std::runtime_error("cannot open " + path.toStdString());
    wrapperRound(pdf, kSlowZoom);
    const auto times = alternateRounds(
        rounds, [&] { return shutdownRound(path); }, [&] { return wrapperRound(pdf, kSlowZoom); });
    std::printf("%-22s %12s\n", "", "ms");
    std::printf("%-22s %12.1f\n", "shutdown()", 1000 * times.first);
    std::printf("%-22s %12.1f\n", "the page's render", 1000 * times.second);
    std::printf("target (the close within %.0f ms): %s\n", kTargetCloseMs,
                1000 * times.first <= kTargetCloseMs ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // The render worker's trace of every page, not the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return CQ::Bench::runReporting([&] {
        QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error("no temporary folder");
        const std::vector<Kind> kinds{{"text", folder.filePath(QStringLiteral("text.pdf"))},
                                      {"paths", folder.filePath(QStringLiteral("paths.pdf"))},
                                      {"photos", folder.filePath(QStringLiteral("photos.pdf"))}};
        const QString text36 = folder.filePath(QStringLiteral("text36.pdf"));
        const QString slow = folder.filePath(QStringLiteral("slow.pdf"));
        if (!Fixtures::denseTextPages(kinds[0].path, kKindPages) ||
            !Fixtures::pathPages(kinds[1].path, kKindPages, 1000) ||
            !Fixtures::photoPages(kinds[2].path, kKindPages) ||
            !Fixtures::denseTextPages(text36, kTextPages) || !Fixtures::pathPages(slow, 1, kSlowCurves))
            throw std::runtime_error("cannot write the pages");
        compareWithRaw(kinds, rounds);
        compareWithPdftoppm(text36, rounds);
        shutdownDuringRender(slow, rounds);
        return 0;
    });
}
