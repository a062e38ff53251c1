// The image drawer: one conversion per image, its change signal and its painting.
#include "../shell/ShellTestMain.h"
#include "Editor/TLImageDrawer.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace {

QImage filled(int width, int height, QImage::Format format, QColor colour)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

class ImageDrawerTest : public QObject
{
    Q_OBJECT

private slots:
    void setImage_data()
    {
        QTest::addColumn<QList<QImage>>("images");
        QTest::addColumn<int>("expectedSignals");

        const QImage red = filled(3, 2, QImage::Format_ARGB32, QColor(200, 10, 10));
        QImage redOtherPixel = red.copy();
        redOtherPixel.setPixelColor(2, 1, QColor(200, 10, 11));
        QTest::newRow("null on a new drawer") << QList<QImage>{QImage()} << 0;
        QTest::newRow("same image twice") << QList<QImage>{red, red} << 1;
        QTest::newRow("equal copy") << QList<QImage>{red, red.copy()} << 1;
        QTest::newRow("RGBA8888 then its ARGB32 twin")
            << QList<QImage>{red.convertToFormat(QImage::Format_RGBA8888), red} << 1;
        QTest::newRow("one pixel differs") << QList<QImage>{red, redOtherPixel} << 2;
        QTest::newRow("image then null") << QList<QImage>{red, QImage()} << 2;
    }

    // Images set one after another: a signal only when the converted image changes, and the
    // drawer keeps the painter's fast format, never the caller's.
    void setImage()
    {
        QFETCH(QList<QImage>, images);
        QFETCH(int, expectedSignals);

        TLImageDrawer drawer;
        QSignalSpy changed(&drawer, &TLImageDrawer::imageChanged);
        for (const QImage& image : images) {
            drawer.setImage(image);
            QCOMPARE(drawer.image().isNull(), image.isNull());
            if (!image.isNull()) {
                QCOMPARE(drawer.image().format(), QImage::Format_ARGB32_Premultiplied);
                QCOMPARE(drawer.image(), image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            }
        }
        QCOMPARE(changed.count(), expectedSignals);
        if (expectedSignals > 0)
            QCOMPARE(changed.last().at(0).value<QImage>(), drawer.image());
    }

    // An image without pixels after a real one: logged when set, and the drawer holds no image.
    void emptyImageWarns()
    {
        TLImageDrawer drawer;
        QSignalSpy changed(&drawer, &TLImageDrawer::imageChanged);
        drawer.setImage(filled(2, 2, QImage::Format_ARGB32, Qt::black));
        QTest::ignoreMessage(QtWarningMsg, "*WARNING!! img size is null");
        drawer.setImage(QImage(0, 0, QImage::Format_ARGB32));
        QVERIFY(drawer.image().isNull());
        QCOMPARE(changed.count(), 2);
    }

    // A 2×1 image [black, white] painted over a 20×10 item fills the item, each pixel
    // stretched over half of it.
    void paintStretches()
    {
        QImage source(2, 1, QImage::Format_RGB32);
        source.setPixelColor(0, 0, Qt::black);
        source.setPixelColor(1, 0, Qt::white);
        TLImageDrawer drawer;
        drawer.setSize(QSizeF(20, 10));
        drawer.setImage(source);

        QImage target(20, 10, QImage::Format_ARGB32_Premultiplied);
        target.fill(QColor(0, 128, 0));
        {
            QPainter painter(&target);
            drawer.paint(&painter);
        }
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                const QColor expected = x < 10 ? QColor(Qt::black) : QColor(Qt::white);
                QVERIFY2(target.pixelColor(x, y) == expected,
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }
};

CQ_SHELL_TEST_MAIN(ImageDrawerTest)

#include "ImageDrawerTest.moc"
