// The document preview provider on PDFs made at test time: sizes, files left behind and failures.
#include "../shell/ShellTestMain.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "support/qtpdf/PdfFixtures.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace {

namespace Fixtures = CQ::Test::PdfFixtures;
using Provider = CQDocumentPreviewProviderImpl;

// makePreviewFile as the document manager calls it: on a thread of its own
// while the application's thread waits.
QString previewOffGuiThread(Provider& provider)
{
    std::string path;
    std::thread worker([&] { path = provider.makePreviewFile(nullptr); });
    worker.join();
    return QString::fromStdString(path);
}

// An exporter that writes a one-page PDF of `points` and records its target.
Provider::Exporter pageExporter(const QSizeF* points, std::vector<QString>* targets)
{
    return [points, targets](const std::shared_ptr<CQ::Document>&, const std::string& target) {
        targets->push_back(QString::fromStdString(target));
        CQ::Test::TestPdfPage page;
        page.mediaBox = {0, 0, points->width(), points->height()};
        return Fixtures::qpdfPages(QString::fromStdString(target), {page}) ? 0 : 9;
    };
}

// Every entry of `folder`, hidden ones included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

int modeOf(const QString& path)
{
    struct stat status
    {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

const QRegularExpression braceUuid(QStringLiteral("^\\{[0-9a-f-]{36}\\}$"));

} // namespace

class PreviewProviderTest : public QObject
{
    Q_OBJECT

private:
    // The work folder sits one level down, so a file joined to it with
    // anything but "/" lands beside it, where the tests look too.
    QTemporaryDir m_root;
    QString m_folder;

    // The work folder holds exactly `expected` (file names), nothing was
    // written beside it.
    void checkFolderHolds(const QStringList& expected)
    {
        QCOMPARE(entriesOf(m_root.path()), QStringList{QStringLiteral("work")});
        QCOMPARE(entriesOf(m_folder), expected);
    }

    // `path` is a 0600 PNG of `size` directly in the work folder, named by a
    // brace UUID.
    void checkImage(const QString& path, QSize size)
    {
        QVERIFY(!path.contains(QLatin1Char('\\')));
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), m_folder);
        QVERIFY2(braceUuid.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
        QCOMPARE(modeOf(path), 0600);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_folder = QDir::cleanPath(m_root.path() + QStringLiteral("/work"));
        QVERIFY(QDir().mkpath(m_folder));
    }

    void cleanup()
    {
        for (const QString& name : entriesOf(m_folder))
            QFile::remove(m_folder + QLatin1Char('/') + name);
    }

    void scale_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("A4, fitted to the height") << QSizeF(595, 842) << QSize(396, 560);
        QTest::newRow("A4 landscape, fitted to the width") << QSizeF(842, 595) << QSize(400, 283);
        QTest::newRow("small page, never enlarged") << QSizeF(300, 400) << QSize(300, 400);
    }

    void scale()
    {
        // A first page of each shape becomes a PNG fitted into 400 x 560 in
        // the work folder; the temporary PDF is gone.
        QFETCH(QSizeF, points);
        QFETCH(QSize, pixels);
        std::vector<QString> targets;
        Provider provider(m_folder, pageExporter(&points, &targets));

        const QString path = previewOffGuiThread(provider);
        QVERIFY(!path.isEmpty());
        checkImage(path, pixels);
        QCOMPARE(targets.size(), std::size_t(1));
        QCOMPARE(QFileInfo(targets.front()).absolutePath(), m_folder);
        checkFolderHolds({QFileInfo(path).fileName()});
    }

    void exportFailure_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<int>("result");
        QTest::newRow("export fails, nothing written") << QByteArray() << 3;
        QTest::newRow("export fails after writing a PDF") << QByteArray("pdf") << 3;
        QTest::newRow("export writes no PDF") << QByteArray("junk") << 0;
    }

    void exportFailure()
    {
        // A failed export, or one whose file is no PDF, gives no preview and
        // leaves nothing in the work folder.
        QFETCH(QByteArray, written);
        QFETCH(int, result);
        Provider provider(m_folder, [&](const std::shared_ptr<CQ::Document>&, const std::string& target) {
            const QString path = QString::fromStdString(target);
            if (written == "pdf" && !Fixtures::qpdfPages(path, {CQ::Test::TestPdfPage()}))
                return 9;
            if (written == "junk" && !Fixtures::junkFile(path))
                return 9;
            return result;
        });

        QCOMPARE(previewOffGuiThread(provider), QString());
        checkFolderHolds({});
    }

    void successiveSaves()
    {
        // Three saves with a changed first page: three names; each call
        // removes the image of the one before (the kernel has stored it), so
        // the folder holds only the latest image and no PDF; shutdown()
        // removes the last.
        QSizeF points;
        std::vector<QString> targets;
        Provider provider(m_folder, pageExporter(&points, &targets));
        const std::vector<std::pair<QSizeF, QSize>> saves{
            {{300, 400}, {300, 400}}, {{595, 842}, {396, 560}}, {{842, 595}, {400, 283}}};

        QStringList names;
        for (const auto& [page, pixels] : saves) {
            points = page;
            const QString path = previewOffGuiThread(provider);
            QVERIFY(!path.isEmpty());
            checkImage(path, pixels);
            const QString name = QFileInfo(path).fileName();
            QVERIFY(!names.contains(name));
            names << name;
            checkFolderHolds({name});
        }
        QCOMPARE(targets.size(), saves.size());

        provider.shutdown();
        checkFolderHolds({});
        provider.shutdown();
        checkFolderHolds({});
    }
};

CQ_SHELL_TEST_MAIN(PreviewProviderTest)

#include "PreviewProviderTest.moc"
