// The PDF page wrapper over QtPdf, on files made in initTestCase: open
// statuses, reopening one wrapper, page sizes and pixel sizes, rotated and
// cropped pages, refused scales, pages outliving their document, shared page
// holders, the composited pixel bytes and wrappers used on several threads.
#include "QPdfium.h"

#include "QPdfiumApi.h"
#include "QPdfiumPageHolder.h"
#include "support/ExportSources.h"
#include "support/LogCapture.h"
#include "support/qtpdf/PdfFixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

namespace {

namespace Fixtures = CQ::Test::PdfFixtures;
using CQ::Test::TestPdfPage;

constexpr std::array<double, 4> LetterBox{0, 0, 612, 792};

// An empty qpdf page of that media box and rotation.
TestPdfPage blankPage(std::array<double, 4> mediaBox, int rotate = 0)
{
    TestPdfPage page;
    page.mediaBox = mediaBox;
    page.rotate = rotate;
    return page;
}

// The four bytes of pixel (x, y) of an RGBA8888 image, in memory order.
std::array<int, 4> bytesAt(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

bool near(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance)
{
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    }
    return true;
}

// The largest difference of one byte between two images of the same size
// and format; 256 when size or format differ.
int maxChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < 4 * a.width(); ++i)
            worst = std::max(worst, std::abs(p[i] - q[i]));
    }
    return worst;
}

QByteArray describe(const std::array<int, 4>& bytes)
{
    return QByteArray::number(bytes[0], 16) + ' ' + QByteArray::number(bytes[1], 16) + ' ' +
           QByteArray::number(bytes[2], 16) + ' ' + QByteArray::number(bytes[3], 16);
}

} // namespace

class QPdfiumTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    Fixtures::Probes m_probes;

    QString path(const char* name) const { return m_folder.filePath(QString::fromUtf8(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(Fixtures::textPages(path("letter3.pdf"), 3, QSizeF(612, 792), &m_probes));
        QVERIFY(Fixtures::qpdfPages(path("w595.pdf"), {blankPage({0, 0, 595.3, 842})}));
        QVERIFY(Fixtures::qpdfPages(path("rot90.pdf"), {blankPage(LetterBox, 90)}));
        QVERIFY(Fixtures::qpdfPages(path("crop.pdf"), {CQ::Test::exportSourcePage(1)}));
        QVERIFY(Fixtures::qpdfPages(path("aes.pdf"), std::vector<TestPdfPage>(3, blankPage(LetterBox)),
                                    {"secret", CQ::Test::TestPdfEncryption::Aes256}));
        QVERIFY(Fixtures::junkFile(path("junk.pdf")));
        TestPdfPage red = blankPage(LetterBox);
        red.content = "1 0 0 rg 0 692 100 100 re f"; // the top-left 100-point square
        QVERIFY(Fixtures::qpdfPages(path("red.pdf"), {red}));
        QVERIFY(Fixtures::textPages(path("a4.pdf"), 1, QSizeF(595.28, 841.89)));
    }

    void open_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("count");
        const auto row = [this](const char* tag, const char* file, const char* password, int status,
                                bool valid, int count) {
            QTest::newRow(tag) << path(file) << QString::fromUtf8(password) << status << valid << count;
        };
        row("three Letter pages", "letter3.pdf", "", QPdfium::Success, true, 3);
        row("595.3 points wide", "w595.pdf", "", QPdfium::Success, true, 1);
        row("Letter at /Rotate 90", "rot90.pdf", "", QPdfium::Success, true, 1);
        row("cropped and rotated", "crop.pdf", "", QPdfium::Success, true, 1);
        row("AES-256, no password", "aes.pdf", "", QPdfium::PasswordError, false, 0);
        row("AES-256, wrong password", "aes.pdf", "wrong", QPdfium::PasswordError, false, 0);
        row("AES-256, right password", "aes.pdf", "secret", QPdfium::Success, true, 3);
        row("not a PDF", "junk.pdf", "", QPdfium::FormatError, false, 0);
        row("missing file", "missing.pdf", "", QPdfium::FileNotFound, false, 0);
    }

    void open()
    {
        // A fresh wrapper opens each file and reports its status, validity
        // and page count; pages exist exactly for the open indexes.
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(bool, valid);
        QFETCH(int, count);

        QPdfium pdf;
        QCOMPARE(pdf.status(), int(QPdfium::NotLoaded));
        QCOMPARE(pdf.loadFile(file, password), status);
        QCOMPARE(pdf.status(), status);
        QCOMPARE(pdf.fileName(), file);
        QCOMPARE(pdf.isValid(), valid);
        QCOMPARE(pdf.pageCount(), count);
        for (int index : {-1, 0, count - 1, count}) {
            const bool inRange = index >= 0 && index < count;
            const auto page = pdf.page(index);
            QCOMPARE(page->index(), index);
            QCOMPARE(page->holder() != nullptr, inRange);
            if (!inRange) {
                QCOMPARE(page->width(), qreal(-1));
                QVERIFY(page->image(1).isNull());
            }
        }
    }

    void withoutTheModule_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<quint32>("version");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray real = QPdfiumModule::Module.file;
        QTest::newRow("missing") << QByteArray("libcq_no_such_qtpdf.so") << QPdfiumModule::Module.version
                                 << QByteArray("cannot open shared object file");
        QTest::newRow("another build")
            << real << quint32(QPdfiumModule::Module.version + 1) << QByteArray("is of another build");
    }

    void withoutTheModule()
    {
        // QtPdf comes from the program's module (found here in the build
        // tree). A wrapper over a module that is missing or of another build
        // opens nothing, says so in its status, and the log holds the
        // loader's reason once however often it is asked.
        QFETCH(QByteArray, file);
        QFETCH(quint32, version);
        QFETCH(QByteArray, reason);
        CQ::Test::LogCapture log;
        QPdfium pdf({file.constData(), QPdfiumModule::Module.entry, version});
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCOMPARE(pdf.loadFile(path("letter3.pdf"), QString()), int(QPdfium::ModuleMissing));
            QVERIFY(!pdf.isValid());
            QCOMPARE(pdf.pageCount(), 0);
            QVERIFY(pdf.page(0)->image(1).isNull());
        }
        QCOMPARE(log.count(reason.toStdString()), 1);
        QCOMPARE(log.count(file.toStdString()), 1);

        QPdfium real;
        QCOMPARE(real.loadFile(path("letter3.pdf"), QString()), int(QPdfium::Success));
        QCOMPARE(real.pageCount(), 3);
    }

    void reopen()
    {
        // One wrapper opened again and again: each open starts from scratch,
        // so a failed open after a good one leaves no pages and no count.
        struct Step
        {
            const char* file;
            const char* password;
            int status;
            int count;
        };
        const Step steps[] = {
            {"aes.pdf", "", QPdfium::PasswordError, 0},      {"aes.pdf", "secret", QPdfium::Success, 3},
            {"aes.pdf", "wrong", QPdfium::PasswordError, 0}, {"aes.pdf", "secret", QPdfium::Success, 3},
            {"missing.pdf", "", QPdfium::FileNotFound, 0},   {"letter3.pdf", "", QPdfium::Success, 3},
            {"junk.pdf", "", QPdfium::FormatError, 0},
        };
        QPdfium pdf;
        int n = 0;
        for (const Step& step : steps) {
            const QByteArray trace = QByteArray::number(++n) + ": " + step.file + " \"" + step.password + '"';
            QVERIFY2(pdf.loadFile(path(step.file), QString::fromUtf8(step.password)) == step.status, trace);
            QVERIFY2(pdf.pageCount() == step.count, trace);
            QVERIFY2(pdf.isValid() == (step.count > 0), trace);
            QVERIFY2((pdf.page(0)->holder() != nullptr) == (step.count > 0), trace);
        }
    }

    void image_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("page");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSizeF>("points");
        QTest::newRow("Letter at 1") << path("letter3.pdf") << 0 << qreal(1) << QSize(612, 792)
                                     << QSizeF(612, 792);
        QTest::newRow("Letter at 0.25")
            << path("letter3.pdf") << 2 << qreal(0.25) << QSize(153, 198) << QSizeF(612, 792);
        QTest::newRow("595.3 wide at 0.3")
            << path("w595.pdf") << 0 << qreal(0.3) << QSize(179, 253) << QSizeF(595.3, 842);
        QTest::newRow("/Rotate 90 Letter")
            << path("rot90.pdf") << 0 << qreal(1) << QSize(792, 612) << QSizeF(792, 612);
        QTest::newRow("CropBox, /Rotate 90")
            << path("crop.pdf") << 0 << qreal(1) << QSize(552, 712) << QSizeF(552, 712);
    }

    void image()
    {
        // A page answers its displayed size in points (after /Rotate and the
        // crop box) and renders at the ceiling of scale times that size.
        QFETCH(QString, file);
        QFETCH(int, page);
        QFETCH(qreal, scale);
        QFETCH(QSize, pixels);
        QFETCH(QSizeF, points);

        QPdfium pdf;
        QCOMPARE(pdf.loadFile(file, {}), int(QPdfium::Success));
        const auto handle = pdf.page(page);
        QVERIFY(std::abs(handle->width() - points.width()) < 0.01);
        QVERIFY(std::abs(handle->height() - points.height()) < 0.01);
        const QImage image = handle->image(scale);
        QCOMPARE(image.size(), pixels);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
    }

    void pixelSize_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QSize>("pixels");
        // Fitting scales computed in single precision land a hair above or
        // below the integer they aim at.
        QTest::newRow("A4 fitted to 560 high") << QSizeF(595, 842) << qreal(560.f / 842.f) << QSize(396, 560);
        QTest::newRow("landscape fitted to 400 wide")
            << QSizeF(842, 595) << qreal(400.f / 842.f) << QSize(400, 283);
        QTest::newRow("real fractions round up") << QSizeF(612.01, 595.3) << qreal(1) << QSize(613, 596);
        QTest::newRow("0.3 of 595.3") << QSizeF(595.3, 842) << qreal(0.3) << QSize(179, 253);
        QTest::newRow("largest") << QSizeF(612, 792) << qreal(32767.0 / 792) << QSize(25320, 32767);
        QTest::newRow("too large") << QSizeF(612, 792) << qreal(32768.0 / 792) << QSize();
        QTest::newRow("a sliver is one pixel") << QSizeF(612, 792) << qreal(1e-3) << QSize(1, 1);
        QTest::newRow("infinite") << QSizeF(612, 792) << std::numeric_limits<qreal>::infinity() << QSize();
    }

    void pixelSize()
    {
        // The pixel size of a page at a scale, on both sides.
        QFETCH(QSizeF, points);
        QFETCH(qreal, scale);
        QFETCH(QSize, pixels);
        QCOMPARE(QPdfiumPage::pixelSize(points, scale), pixels);
    }

    void exportMarker()
    {
        // The export's cropped /Rotate 90 page shows its black marker at the
        // top left and its grey crop box fill elsewhere.
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("crop.pdf"), {}), int(QPdfium::Success));
        const QImage image = pdf.page(0)->image(1);
        QCOMPARE(image.size(), QSize(552, 712));
        const auto marker = bytesAt(image, 10, 10);
        QVERIFY2(marker[0] < 100 && marker[1] < 100 && marker[2] < 100 && marker[3] == 0xFF,
                 describe(marker));
        const auto grey = bytesAt(image, 541, 701);
        QVERIFY2(near(grey, {204, 204, 204, 0xFF}, 8), describe(grey));
    }

    void emptyImages_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("0") << qreal(0);
        QTest::newRow("-1") << qreal(-1);
        QTest::newRow("NaN") << std::numeric_limits<qreal>::quiet_NaN();
        QTest::newRow("1e9") << qreal(1e9);
    }

    void emptyImages()
    {
        // A scale without a positive pixel size in range renders nothing and
        // says so in the log.
        QFETCH(qreal, scale);
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("letter3.pdf"), {}), int(QPdfium::Success));
        QTest::ignoreMessage(QtDebugMsg, "(null) image for rendering");
        QVERIFY(pdf.page(0)->image(scale).isNull());
    }

    void pageAcrossReopen()
    {
        // A page taken before the wrapper opens another file renders empty
        // but still answers the size it had.
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("letter3.pdf"), {}), int(QPdfium::Success));
        const auto page = pdf.page(0);
        QVERIFY(!page->image(0.25).isNull());
        QCOMPARE(pdf.loadFile(path("w595.pdf"), {}), int(QPdfium::Success));
        QVERIFY(page->image(1).isNull());
        QCOMPARE(page->width(), qreal(612));
        QCOMPARE(page->height(), qreal(792));
        QVERIFY(std::abs(pdf.page(0)->width() - 595.3) < 0.01);
    }

    void sharedHolder()
    {
        // Two handles of one page share one holder, which the wrapper does
        // not keep alive: it goes with the last handle.
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("letter3.pdf"), {}), int(QPdfium::Success));
        std::weak_ptr<QPdfiumPageHolder> held;
        {
            const auto first = pdf.page(1);
            const auto second = pdf.page(1);
            QVERIFY(first->holder());
            QCOMPARE(first->holder(), second->holder());
            QCOMPARE(first->holder().use_count(), 2L);
            QVERIFY(pdf.page(2)->holder() != first->holder());
            held = first->holder();
        }
        QVERIFY(held.expired());
        QVERIFY(pdf.page(1)->holder());
    }

    void bandsTileThePage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("rows"); // per band; 0: the whole height
        const std::pair<const char*, const char*> pages[] = {
            {"text page", "letter3.pdf"},
            {"crop box, /Rotate 90", "crop.pdf"},
            {"A4 text page", "a4.pdf"},
        };
        for (const auto& [tag, file] : pages) {
            for (qreal scale : {1.0, 1.7}) {
                for (int rows : {1, 7, 100, 0}) {
                    QTest::addRow("%s at %.1f, %d rows", tag, scale, rows) << path(file) << scale << rows;
                }
            }
        }
    }

    void bandsTileThePage()
    {
        // Bands of `rows` rows rendered one by one and stacked give exactly
        // the image of the page rendered as one band, which has the page
        // image's size and equals image(scale) pixel for pixel.
        QFETCH(QString, file);
        QFETCH(qreal, scale);
        QFETCH(int, rows);

        QPdfium pdf;
        QCOMPARE(pdf.loadFile(file, {}), int(QPdfium::Success));
        const auto page = pdf.page(0);
        const QSize pixels = QPdfiumPage::pixelSize({page->width(), page->height()}, scale);
        QVERIFY(pixels.isValid());
        const QImage whole = page->image(scale, QRect(QPoint(0, 0), pixels));
        QCOMPARE(whole.size(), pixels);
        QCOMPARE(whole.format(), QImage::Format_RGBA8888);
        const QImage plain = page->image(scale);
        QVERIFY(whole == plain);

        const int step = rows > 0 ? rows : pixels.height();
        QImage stacked(pixels, QImage::Format_RGBA8888);
        stacked.fill(Qt::transparent); // a missing band shows as alpha 0
        for (int y = 0; y < pixels.height(); y += step) {
            const QRect band(0, y, pixels.width(), std::min(step, pixels.height() - y));
            const QImage part = page->image(scale, band);
            QVERIFY2(part.size() == band.size(), QByteArray::number(y));
            QCOMPARE(part.format(), QImage::Format_RGBA8888);
            for (int row = 0; row < part.height(); ++row)
                std::memcpy(stacked.scanLine(y + row), part.constScanLine(row),
                            std::size_t(4 * part.width()));
        }
        // At a fractional scale PDFium anti-aliases a glyph edge cut by a
        // band seam one level differently (measured: at most 1, on a few
        // dozen pixels of a page); a wrong band offset or scale moves whole
        // glyph edges and differs by far more.
        QVERIFY2(maxChannelDifference(stacked, whole) <= 2,
                 QByteArray::number(maxChannelDifference(stacked, whole)));
    }

    void bandIsCutToThePage()
    {
        // A band reaching past the page image is cut to it and holds the
        // page image's pixels there; a band wholly outside, an empty band,
        // a page out of range and a refused scale give no image.
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("red.pdf"), {}), int(QPdfium::Success));
        const auto page = pdf.page(0);
        const QImage whole = page->image(1);
        QCOMPARE(whole.size(), QSize(612, 792));

        const QImage corner = page->image(1, QRect(-20, -30, 120, 130));
        QCOMPARE(corner.size(), QSize(100, 100));
        QVERIFY(corner == whole.copy(0, 0, 100, 100));
        const auto red = bytesAt(corner, 99, 99);
        QVERIFY2(near(red, {0xFF, 0, 0, 0xFF}, 0), describe(red));

        const QImage edge = page->image(1, QRect(600, 780, 50, 50));
        QCOMPARE(edge.size(), QSize(12, 12));
        QVERIFY(edge == whole.copy(600, 780, 12, 12));

        QVERIFY(page->image(1, QRect(612, 0, 10, 10)).isNull());
        QVERIFY(page->image(1, QRect(0, -10, 612, 10)).isNull());
        QVERIFY(page->image(1, QRect(5, 5, 0, 10)).isNull());
        QVERIFY(page->image(0, QRect(0, 0, 10, 10)).isNull());
        QVERIFY(pdf.page(1)->image(1, QRect(0, 0, 10, 10)).isNull());
    }

    void pixels()
    {
        // Paper the page leaves transparent comes out opaque white, ink
        // opaque black, every pixel opaque, bytes in R, G, B, A order (a red
        // fill reads FF 00 00 FF).
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(path("letter3.pdf"), {}), int(QPdfium::Success));
        const QImage image = pdf.page(0)->image(1);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        const auto paper = bytesAt(image, int(m_probes.paper.x()), int(m_probes.paper.y()));
        QVERIFY2(near(paper, {0xFF, 0xFF, 0xFF, 0xFF}, 0), describe(paper));
        const auto ink = bytesAt(image, int(m_probes.ink.x()), int(m_probes.ink.y()));
        QVERIFY2(near(ink, {0, 0, 0, 0xFF}, 8), describe(ink));
        int translucent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                translucent += bytesAt(image, x, y)[3] != 0xFF;
        }
        QCOMPARE(translucent, 0);

        QCOMPARE(pdf.loadFile(path("red.pdf"), {}), int(QPdfium::Success));
        const auto red = bytesAt(pdf.page(0)->image(1), 50, 50);
        QVERIFY2(near(red, {0xFF, 0, 0, 0xFF}, 0), describe(red));
    }

    void fourThreads()
    {
        // Four threads, each with its own wrapper, open and render 100 times
        // at once without a failure.
        constexpr int Threads = 4;
        constexpr int Rounds = 100;
        const QString file = path("letter3.pdf");
        std::vector<int> failures(Threads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&file, &failures, t] {
                QPdfium pdf;
                for (int k = 0; k < Rounds; ++k) {
                    if (pdf.loadFile(file, {}) != QPdfium::Success || pdf.pageCount() != 3) {
                        ++failures[t];
                        continue;
                    }
                    const QImage image = pdf.page(k % 3)->image(0.5);
                    if (image.size() != QSize(306, 396))
                        ++failures[t];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(failures, std::vector<int>(Threads, 0));
    }
};

// A QGuiApplication: the fixtures lay out text.
QTEST_MAIN(QPdfiumTest)

#include "QPdfiumTest.moc"
