#include "Editor/PageImageCache.h"

#include "../shell/ShellTestMain.h"

#include <vector>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtTest>

namespace {

// 100 x 100 at four bytes a pixel: the unit of the budgets below.
constexpr qint64 ImageBytes = 100 * 100 * 4;

QImage pageImage(int width, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, 100, format);
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

class PageImageCacheTest final : public QObject
{
    Q_OBJECT

private slots:
    void budgetAndRecency_data();
    void budgetAndRecency();
    void oneConvertedBuffer_data();
    void oneConvertedBuffer();
};

void PageImageCacheTest::budgetAndRecency_data()
{
    // Steps, in order: "+N" inserts a 100x100 image for page N, "=N" a
    // 300x100 one, "?N" finds page N, "!N" peeks at it, "-N" removes it,
    // "bN" sets the budget to N images.
    QTest::addColumn<int>("budgetImages");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("evicted");
    QTest::addColumn<QList<int>>("kept");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("least recent out")
        << 3 << "+0 +1 +2 +3 +4" << QList<int>{0, 1} << QList<int>{2, 3, 4} << 3 * ImageBytes;
    QTest::newRow("a found page is recent")
        << 3 << "+2 +3 +4 ?2 +5" << QList<int>{3} << QList<int>{2, 4, 5} << 3 * ImageBytes;
    QTest::newRow("a peeked page keeps its place")
        << 3 << "+2 +3 +4 !2 +5" << QList<int>{2} << QList<int>{3, 4, 5} << 3 * ImageBytes;
    QTest::newRow("replacing a page keeps one entry")
        << 2 << "+0 +1 +0 +0" << QList<int>{} << QList<int>{0, 1} << 2 * ImageBytes;
    QTest::newRow("a replaced page becomes recent")
        << 2 << "+0 +1 +0 +2" << QList<int>{1} << QList<int>{0, 2} << 2 * ImageBytes;
    QTest::newRow("a larger replacement evicts others")
        << 3 << "+0 +1 +2 =1" << QList<int>{0, 2} << QList<int>{1} << 3 * ImageBytes;
    QTest::newRow("an image over the budget stays alone")
        << 2 << "+0 +1 =2" << QList<int>{0, 1} << QList<int>{2} << 3 * ImageBytes;
    QTest::newRow("budget 0 evicts all")
        << 3 << "+0 +1 +2 b0" << QList<int>{0, 1, 2} << QList<int>{} << qint64(0);
    QTest::newRow("a smaller budget evicts least recent")
        << 4 << "+0 +1 +2 ?0 b1" << QList<int>{1, 2} << QList<int>{0} << ImageBytes;
    QTest::newRow("a removed page is neither kept nor evicted")
        << 2 << "+0 +1 -0 +2" << QList<int>{} << QList<int>{1, 2} << 2 * ImageBytes;
}

void PageImageCacheTest::budgetAndRecency()
{
    // A cache under a byte budget takes the steps of the row: it reports the
    // evicted pages in order, keeps only the others and counts their bytes.
    QFETCH(int, budgetImages);
    QFETCH(QString, steps);
    QFETCH(QList<int>, evicted);
    QFETCH(QList<int>, kept);
    QFETCH(qint64, bytes);

    PageImageCache cache(budgetImages * ImageBytes);
    std::vector<int> out;
    QList<int> inserted;
    for (const QString& step : steps.split(' ')) {
        const int n = step.mid(1).toInt();
        switch (step.at(0).toLatin1()) {
        case '+':
        case '=':
            QVERIFY(!cache.insert(n, 0.5, pageImage(step.at(0) == '+' ? 100 : 300), &out).isNull());
            if (!inserted.contains(n))
                inserted.append(n);
            break;
        case '?':
            QVERIFY(cache.find(n) != nullptr);
            break;
        case '!':
            QVERIFY(cache.peek(n) != nullptr);
            break;
        case '-':
            cache.remove(n);
            break;
        case 'b':
            cache.setBudget(n * ImageBytes, &out);
            break;
        default:
            QFAIL(qPrintable("bad step " + step));
        }
        // Within budget, or the one image just inserted alone above it.
        QVERIFY2(cache.bytes() <= cache.budget() || cache.count() == 1, qPrintable(step));
    }

    QCOMPARE(QList<int>(out.begin(), out.end()), evicted);
    QCOMPARE(cache.bytes(), bytes);
    QCOMPARE(cache.count(), kept.size());
    for (const int page : inserted) {
        const auto* entry = cache.find(page);
        QVERIFY2((entry != nullptr) == kept.contains(page), qPrintable(QString::number(page)));
        if (entry)
            QCOMPARE(entry->zoom, 0.5);
    }
}

void PageImageCacheTest::oneConvertedBuffer_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("sharesInput");

    QTest::newRow("renderer's ARGB32 converted once") << int(QImage::Format_ARGB32) << false;
    QTest::newRow("RGB32 converted once") << int(QImage::Format_RGB32) << false;
    QTest::newRow("premultiplied kept as given") << int(QImage::Format_ARGB32_Premultiplied) << true;
}

void PageImageCacheTest::oneConvertedBuffer()
{
    // An image goes in once: the cache returns it in the painter's format, and
    // the returned image, a later find and the insertion's input (when already
    // in that format) share one pixel buffer, so nothing converts it again.
    QFETCH(int, format);
    QFETCH(bool, sharesInput);

    PageImageCache cache;
    const QImage input = pageImage(100, QImage::Format(format));
    const QImage shown = cache.insert(7, 1.5, input);
    QCOMPARE(shown.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.size(), input.size());
    QCOMPARE(shown.pixelColor(50, 50), input.pixelColor(50, 50));
    QCOMPARE(shown.constBits() == input.constBits(), sharesInput);

    const auto* entry = cache.find(7);
    QVERIFY(entry != nullptr);
    QCOMPARE(entry->zoom, 1.5);
    QCOMPARE(entry->image.constBits(), shown.constBits());
    // The painter's own conversion of the shared buffer is a shallow copy.
    QCOMPARE(entry->image.convertToFormat(QImage::Format_ARGB32_Premultiplied).constBits(),
             shown.constBits());

    // A null image stores nothing.
    QVERIFY(cache.insert(8, 1.0, QImage()).isNull());
    QVERIFY(cache.find(8) == nullptr);
    QCOMPARE(cache.count(), 1);
}

CQ_SHELL_TEST_MAIN(PageImageCacheTest)

#include "PageImageCacheTest.moc"
