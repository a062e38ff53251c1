// The drawing surface: strokes, files, the colour marker, imports and the user's stored images over
// the development server in process.
#include "EditorRig.h"
#include "Paint/PaintImaging.h"
#include "Paint/TLPaintView.h"
#include "Services/PlainFolder.h"
#include "foundation/Result.h"
#include "session/LegalsStorage.h"
#include "session/Session.h"
#include "support/QtWaits.h"
#include "support/shell/ShellTestApp.h"

#include <optional>
#include <string>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using CQ::Test::EditorRig;
using Points = QVector<QPoint>;

namespace {

// A view whose item pixels are drawing pixels.
void fit(TLPaintView& view)
{
    view.setWidth(PaintImaging::DrawingWidth);
    view.setHeight(PaintImaging::DrawingHeight);
    view.setDrawingScale(1.0);
}

// What the view paints on a transparent ground of the drawing's size.
QImage render(TLPaintView& view)
{
    QImage image(PaintImaging::DrawingWidth, PaintImaging::DrawingHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.paint(&painter);
    return image;
}

// Whether any pixel but the colour marker (0, 0) is visible.
bool drawn(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = y == 0 ? 1 : 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

// One stroke through four points that are neither close nor on one line.
void drawStroke(TLPaintView& view, int shift = 0)
{
    view.startPoint(QPointF(100 + shift, 100));
    view.nextPoint(QPointF(200 + shift, 180));
    view.nextPoint(QPointF(300 + shift, 120));
    view.endPoint(QPointF(400 + shift, 220));
}

int modeOf(const QString& path)
{
    struct stat status
    {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 07777)
               : -1;
}

QString workFolder()
{
    return QString::fromStdString(CQ::Session::config().workFolder);
}

// The stored image of `type` (signature or initials) as a plain copy's path; empty when none.
QString storedPath(TLPaintView::PaintViewSignatureType type)
{
    std::string path;
    const CQ::Result read = type == TLPaintView::PaintViewSignature ? CQ::LegalsStorage::getSignature(path)
                                                                    : CQ::LegalsStorage::getInitials(path);
    return read == CQ::Result::Ok ? QString::fromStdString(path) : QString();
}

bool hasStored(TLPaintView::PaintViewSignatureType type)
{
    return type == TLPaintView::PaintViewSignature ? CQ::LegalsStorage::hasSignature()
                                                   : CQ::LegalsStorage::hasInitials();
}

} // namespace

class PaintViewTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<EditorRig> m_rig;
    int m_serial = 0;

    // `image` written as a PNG file in the test folder; its path.
    QString writePicture(const QImage& image)
    {
        const QString path = m_folder.filePath(QStringLiteral("picture-%1.png").arg(++m_serial));
        return image.save(path, "PNG") ? path : QString();
    }

    // Files `image` (and a preview) as the stored image of `type`.
    bool store(TLPaintView::PaintViewSignatureType type, const QImage& image)
    {
        const std::string path = writePicture(image).toStdString();
        const std::string preview = writePicture(image.scaled(100, 100)).toStdString();
        const CQ::Result stored = type == TLPaintView::PaintViewSignature
                                      ? CQ::LegalsStorage::setSignature(path, preview)
                                      : CQ::LegalsStorage::setInitials(path, preview);
        return stored == CQ::Result::Ok;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
        QVERIFY(!workFolder().isEmpty());
    }

    void init()
    {
        // Each case starts with nothing stored.
        QCOMPARE(CQ::LegalsStorage::removeSignature(), CQ::Result::Ok);
        QCOMPARE(CQ::LegalsStorage::removeInitials(), CQ::Result::Ok);
        QCoreApplication::sendPostedEvents();
    }

    void cleanupTestCase() { m_rig.reset(); }

    void strokes_data()
    {
        QTest::addColumn<int>("brush");
        QTest::addColumn<Points>("points");
        QTest::addColumn<Points>("kept");
        QTest::addColumn<bool>("painted");

        const int pen = TLPaintView::PaintViewPen;
        const Points spread{{100, 100}, {200, 180}, {300, 120}, {400, 220}};
        QTest::newRow("a tap draws nothing")
            << pen << Points{{100, 100}, {105, 100}} << Points{{100, 100}} << false;
        QTest::newRow("two points draw nothing")
            << pen << Points{{100, 100}, {140, 100}} << Points{{100, 100}, {140, 100}} << false;
        QTest::newRow("the eraser keeps close points")
            << int(TLPaintView::PaintViewEarase) << Points{{100, 100}, {105, 100}, {108, 104}}
            << Points{{100, 100}, {105, 100}, {108, 104}} << false;
        QTest::newRow("collinear A, B, C keep A and C")
            << pen << Points{{100, 100}, {150, 100}, {200, 100}} << Points{{100, 100}, {200, 100}} << false;
        QTest::newRow("collinear with C short of B keeps all")
            << pen << Points{{100, 100}, {200, 100}, {150, 100}} << Points{{100, 100}, {200, 100}, {150, 100}}
            << true;
        QTest::newRow("a pen stroke draws") << pen << spread << spread << true;
        QTest::newRow("a broad nib stroke draws")
            << int(TLPaintView::PaintViewNarrow) << spread << spread << true;
    }

    // Points are fed as a mouse would (press, moves); the stroke keeps the expected points,
    // and the release (at the last point again) paints the stroke into the drawing or not.
    void strokes()
    {
        QFETCH(int, brush);
        QFETCH(Points, points);
        QFETCH(Points, kept);
        QFETCH(bool, painted);

        TLPaintView view;
        fit(view);
        view.setBrushStyle(TLPaintView::PaintViewBrushStyle(brush));
        view.startPoint(points.first());
        for (int i = 1; i < points.size(); ++i)
            view.nextPoint(points.at(i));
        QCOMPARE(view.strokePoints(), kept);
        QVERIFY(view.isModify());
        view.endPoint(points.last());
        QVERIFY(view.strokePoints().isEmpty());
        QCOMPARE(drawn(render(view)), painted);
        QCOMPARE(drawn(view.signatureImage()), painted);
    }

    // Saving twice alternates "_m" and removes the previous own file; files are 0600 in the
    // work folder's private plain/drawings. A file given as source that the view did not write
    // (a plain copy of the kernel's) survives a save.
    void saveAlternatesAndKeepsForeignFiles()
    {
        const QString drawings = workFolder() + QStringLiteral("/plain/drawings");
        TLPaintView view;
        fit(view);
        drawStroke(view);
        QVERIFY(view.save());
        const QString first = view.source().toLocalFile();
        QVERIFY2(first.endsWith(QStringLiteral("_m")), qPrintable(first));
        QCOMPARE(QFileInfo(first).path(), drawings);
        QCOMPARE(modeOf(first), 0600);
        QCOMPARE(modeOf(drawings), 0700);
        QVERIFY(!view.isModify());
        QVERIFY(drawn(view.signatureImage()));

        drawStroke(view, 300);
        view.save();
        const QString second = view.source().toLocalFile();
        QCOMPARE(second, first.chopped(2));
        QVERIFY(QFile::exists(second));
        QVERIFY(!QFile::exists(first));

        const QString foreign = workFolder() + QStringLiteral("/plain/foreign.png");
        QFile::remove(foreign);
        QVERIFY(QFile::copy(second, foreign));
        view.setSource(QUrl::fromLocalFile(foreign));
        QVERIFY(drawn(view.signatureImage()));
        drawStroke(view, 500);
        view.save();
        QVERIFY(QFile::exists(foreign));
        const QString third = view.source().toLocalFile();
        QCOMPARE(QFileInfo(third).path(), drawings);
        QVERIFY(third != foreign);
        QVERIFY(!QFile::exists(second));
        QVERIFY(QFile::exists(third));
        QFile::remove(foreign);
    }

    void markerReadsBack_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("index");

        QTest::newRow("colour changed after drawing, saved") << int(QImage::Format_ARGB32) << "saved" << 3;
        QTest::newRow("transparent black corner, ARGB32") << int(QImage::Format_ARGB32) << "corner" << 0;
        QTest::newRow("transparent black corner, RGBA8888") << int(QImage::Format_RGBA8888) << "corner" << 0;
        QTest::newRow("no marker, RGBA8888") << int(QImage::Format_RGBA8888) << "scan" << 4;
        QTest::newRow("no marker, ARGB32 premultiplied")
            << int(QImage::Format_ARGB32_Premultiplied) << "scan" << 4;
    }

    // A drawing read back selects its colour: from the marker in pixel (0, 0), else from the
    // first clearly visible pixel of a model colour, whatever the image's pixel format.
    void markerReadsBack()
    {
        QFETCH(int, format);
        QFETCH(QString, setup);
        QFETCH(int, index);

        TLPaintView view;
        fit(view);
        const QList<QColor> model = view.colorModel();
        if (setup == QLatin1String("saved")) {
            drawStroke(view);
            view.setColor(model.at(index));
            view.save();
            // A second view reads the file.
            TLPaintView reader;
            reader.setSource(view.source());
            QCOMPARE(reader.colorIndex(), index);
            QCOMPARE(reader.color(), model.at(index));
            return;
        }
        QImage image = PaintImaging::blankDrawing();
        if (setup == QLatin1String("corner")) {
            image.fill(QColor(model.at(2)));
            image.setPixel(0, 0, qRgba(0, 0, 0, 0));
        } else {
            // Not grey and not a model colour: no marker, skipped by the scan, as is a model
            // colour at half alpha; the first opaque model colour decides.
            image.setPixel(0, 0, qRgba(0x12, 0x34, 0x56, 0xFF));
            image.setPixel(5, 0, (model.at(0).rgb() & RGB_MASK) | (0x80U << 24));
            image.setPixel(10, 0, model.at(index).rgb());
            image.setPixel(20, 0, model.at(2).rgb());
        }
        image = image.convertToFormat(QImage::Format(format));
        QCOMPARE(setup == QLatin1String("corner") ? PaintImaging::markerIndex(image, model.size())
                                                  : PaintImaging::scanColor(image, model),
                 std::optional<int>(index));
        view.setSignatureImage(image);
        QCOMPARE(view.colorIndex(), index);
        QCOMPARE(view.color(), model.at(index));
        QVERIFY(!view.isModify());
    }

    void imports_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QPoint>("gap");

        QImage clear(80, 60, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QTest::newRow("fully transparent: nothing changes") << clear << QRect() << QPoint(-1, -1);

        QImage large(1600, 1200, QImage::Format_ARGB32);
        large.fill(Qt::black);
        for (int y = 0; y < large.height(); ++y)
            large.setPixel(210, y, qRgba(0, 0, 0, 0));
        for (int x = 0; x < large.width(); ++x)
            large.setPixel(x, 160, qRgba(0, 0, 0, 0));
        QTest::newRow("larger: cut evenly") << large << QRect(0, 0, 1200, 900) << QPoint(10, 10);

        QImage small(600, 400, QImage::Format_RGB32);
        small.fill(QColor(40, 40, 40));
        QTest::newRow("smaller: centred") << small << QRect(300, 250, 600, 400) << QPoint(-1, -1);
    }

    // An imported picture becomes a one-colour mask placed centred in the drawing; one with no
    // visible pixel leaves the drawing and the view's state alone.
    void imports()
    {
        QFETCH(QImage, picture);
        QFETCH(QRect, visible);
        QFETCH(QPoint, gap);

        TLPaintView view;
        fit(view);
        const QImage before = view.signatureImage();
        const bool imported = view.importFile(QUrl::fromLocalFile(writePicture(picture)).toString());
        QCOMPARE(imported, !visible.isNull());
        if (visible.isNull()) {
            QCOMPARE(view.signatureImage(), before);
            QVERIFY(!view.isModify());
            QVERIFY(!view.isEmpty());
            return;
        }
        QVERIFY(view.isModify());
        QVERIFY(!view.isEmpty());
        QCOMPARE(view.color(), view.colorModel().at(1));
        const QImage drawing = view.signatureImage();
        for (int y = 0; y < drawing.height(); ++y) {
            for (int x = y == 0 ? 1 : 0; x < drawing.width(); ++x) {
                const bool shown = visible.contains(x, y) && x != gap.x() && y != gap.y();
                if ((qAlpha(drawing.pixel(x, y)) == 255) != shown ||
                    (!shown && qAlpha(drawing.pixel(x, y)) != 0))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) alpha %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(qAlpha(drawing.pixel(x, y)))));
            }
        }
    }

    // A change of the stored signature reloads a signature view that is not modified and leaves
    // a modified one (the user is drawing) alone.
    void legalsEventReloadsOnlyUnmodified()
    {
        TLPaintView unmodified;
        TLPaintView modified;
        for (TLPaintView* view : {&unmodified, &modified}) {
            fit(*view);
            view->setSignatureType(TLPaintView::PaintViewSignature);
        }
        drawStroke(modified);
        QVERIFY(modified.isModify());
        const QImage drawing = modified.signatureImage();

        QImage signature = PaintImaging::blankDrawing();
        signature.fill(QColor(0x5C, 0x2B, 0x85));
        QVERIFY(store(TLPaintView::PaintViewSignature, signature));
        const QString copy = storedPath(TLPaintView::PaintViewSignature);
        QVERIFY(!copy.isEmpty());
        CQ_TRY_COMPARE(unmodified.source(), QUrl::fromLocalFile(copy));
        QCOMPARE(unmodified.colorIndex(), 2);
        QVERIFY(!unmodified.isModify());

        QCoreApplication::sendPostedEvents();
        QCOMPARE(modified.source(), QUrl());
        QVERIFY(modified.isModify());
        QCOMPARE(modified.signatureImage(), drawing);
    }

    void saveLegals_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cleared");

        QTest::newRow("a drawn signature is stored") << int(TLPaintView::PaintViewSignature) << false;
        QTest::newRow("drawn initials are stored") << int(TLPaintView::PaintViewInitials) << false;
        QTest::newRow("a cleared signature removes the stored one")
            << int(TLPaintView::PaintViewSignature) << true;
        QTest::newRow("cleared initials remove the stored ones")
            << int(TLPaintView::PaintViewInitials) << true;
    }

    // save() then saveLegals() files a drawing as the user's image (the preview written for it
    // does not stay behind); on a cleared drawing they remove the stored one.
    void saveLegals()
    {
        QFETCH(int, type);
        QFETCH(bool, cleared);
        const auto kind = TLPaintView::PaintViewSignatureType(type);

        QImage earlier = PaintImaging::blankDrawing();
        earlier.fill(Qt::black);
        if (cleared)
            QVERIFY(store(kind, earlier));
        QCOMPARE(hasStored(kind), cleared);

        TLPaintView view;
        fit(view);
        view.setSignatureType(kind);
        if (cleared) {
            view.loadFromKernel();
            QVERIFY(drawn(view.signatureImage()));
            view.clear();
        } else {
            drawStroke(view);
        }
        view.save();
        view.saveLegals();
        QCOMPARE(hasStored(kind), !cleared);
        if (cleared) {
            QCOMPARE(view.source(), QUrl());
            return;
        }
        const QStringList left = QDir(TLPaintView::drawingsFolder()).entryList(QDir::Files);
        QVERIFY2(left.filter(QStringLiteral("_preview")).isEmpty(), qPrintable(left.join(',')));
        QImage stored(storedPath(kind));
        QVERIFY(drawn(stored));
    }

    // Plain sub-folders are one plain name below the work folder's "plain", made private.
    void plainFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made");

        QTest::newRow("a name") << "drawings" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("up") << ".." << false;
        QTest::newRow("two levels") << "a/b" << false;
    }

    void plainFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, made);

        const QString folder = Shell::PlainFolder::subfolder(name);
        QCOMPARE(!folder.isEmpty(), made);
        if (made) {
            QCOMPARE(folder, workFolder() + QStringLiteral("/plain/") + name);
            QCOMPARE(modeOf(folder), 0700);
        }
    }
};

CQ_SHELL_APP_TEST_MAIN(PaintViewTest)

#include "PaintViewTest.moc"
