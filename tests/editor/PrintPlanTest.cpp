// Printing's plan: the dialog's page range, the fitting scale and the bands a page is drawn in.
#include "Editor/Printing/PrintPlan.h"

#include "../shell/ShellTestMain.h"

#include <vector>

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QtTest>

class PrintPlanTest final : public QObject
{
    Q_OBJECT

private slots:
    void printPageRange_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        QTest::newRow("no range: every page") << 0 << 0 << 5 << 0 << 5;
        QTest::newRow("2-3 of 5") << 2 << 3 << 5 << 1 << 3;
        QTest::newRow("end past the document") << 4 << 9 << 5 << 3 << 5;
        QTest::newRow("no end: to the last page") << 3 << 0 << 5 << 2 << 5;
        QTest::newRow("from 0 counts as 1") << 0 << 2 << 5 << 0 << 2;
        QTest::newRow("start past the document") << 7 << 9 << 5 << 5 << 5;
        QTest::newRow("empty document") << 0 << 0 << 0 << 0 << 0;
    }

    void printPageRange()
    {
        // The dialog's 1-based range becomes 0-based pages [first, end), cut at the document's
        // end, never with first past end.
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, count);
        QFETCH(int, first);
        QFETCH(int, end);
        QCOMPARE(PrintPlan::pageRange(from, to, count), (PrintPlan::PageRange{first, end}));
    }

    void printScale()
    {
        // The fitting factor is the smaller of the two ratios; a missing size gives 0.
        QCOMPARE(PrintPlan::scale({612, 792}, QRectF(0, 0, 1275, 1650)), 1650.0 / 792);
        QCOMPARE(PrintPlan::scale({792, 612}, QRectF(10, 10, 612, 792)), 612.0 / 792);
        QCOMPARE(PrintPlan::scale({0, 792}, QRectF(0, 0, 612, 792)), 0.0);
        QCOMPARE(PrintPlan::scale({612, 792}, QRectF()), 0.0);
    }

    void printResolution_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QList<int>>("supported");
        QTest::addColumn<int>("chosen");
        QTest::newRow("file at 72 dpi: 300") << 72 << true << QList<int>{} << 300;
        QTest::newRow("file at 150 dpi: 300") << 150 << true << QList<int>{} << 300;
        QTest::newRow("file at 600 dpi: kept") << 600 << true << QList<int>{} << 600;
        QTest::newRow("printer of 300 and 600 dpi: 600") << 72 << false << QList<int>{300, 600} << 600;
        QTest::newRow("printer of 1200 dpi: 600") << 72 << false << QList<int>{1200} << 600;
        QTest::newRow("printer of 200 dpi: 300") << 72 << false << QList<int>{200} << 300;
        QTest::newRow("printer telling none: 300") << 72 << false << QList<int>{} << 300;
        QTest::newRow("printer already at 1200 dpi: kept") << 1200 << false << QList<int>{300} << 1200;
    }

    void printResolution()
    {
        // Pages are images: they are drawn at no less than 300 dpi, at the printer's best up to
        // 600, never below what the printer was already set to.
        QFETCH(int, current);
        QFETCH(bool, toFile);
        QFETCH(QList<int>, supported);
        QFETCH(int, chosen);
        QCOMPARE(PrintPlan::resolution(current, toFile, supported), chosen);
    }

    void printBands_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("lastHeight");
        QTest::newRow("exactly the limit: one band") << QSize(100, 50) << qint64(4 * 100 * 50) << 1 << 50;
        QTest::newRow("one byte less: two bands") << QSize(100, 50) << qint64(4 * 100 * 50 - 1) << 2 << 1;
        QTest::newRow("remainder band") << QSize(100, 50) << qint64(4 * 100 * 7) << 8 << 1;
        QTest::newRow("below one row: one-row bands") << QSize(100, 5) << qint64(10) << 5 << 1;
        QTest::newRow("Letter at 600 dpi, 64 MiB")
            << QSize(5100, 6600) << (qint64(64) << 20) << 3 << 6600 - 2 * 3289;
        QTest::newRow("empty size") << QSize(0, 10) << qint64(1) << 0 << 0;
    }

    void printBands()
    {
        // Bands cover the image top to bottom without gaps or overlaps, each full width and within
        // the limit unless a single row is already larger.
        QFETCH(QSize, pixels);
        QFETCH(qint64, limit);
        QFETCH(int, count);
        QFETCH(int, lastHeight);
        const std::vector<QRect> bands = PrintPlan::bands(pixels, limit);
        QCOMPARE(int(bands.size()), count);
        int y = 0;
        for (const QRect& band : bands) {
            QCOMPARE(band.x(), 0);
            QCOMPARE(band.width(), pixels.width());
            QCOMPARE(band.y(), y);
            QVERIFY(band.height() >= 1);
            QVERIFY(band.height() == 1 || 4 * qint64(band.width()) * band.height() <= limit);
            y += band.height();
        }
        if (count > 0) {
            QCOMPARE(y, pixels.height());
            QCOMPARE(bands.back().height(), lastHeight);
        }
    }
};

CQ_SHELL_TEST_MAIN(PrintPlanTest)

#include "PrintPlanTest.moc"
