// A document of the development server's demo account: its PDF rendered through the render session, and a
// save with a preview.
#include "../shell/ShellTestMain.h"
#include "Editor/TLPageRenderSession.h"
#include "Login/KernelAccountGateway.h"
#include "Login/SignInController.h"
#include "QPdfiumPage.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "Services/TLSettings.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "records/AnnotationData.h"
#include "records/Document.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"

#include <memory>
#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <QtTest>

namespace {

using CQ::Test::DemoModel;

// Takes one pixel as four bytes in the order red, green, blue, alpha, and ignores the alpha. All
// three colours must be below 100: (99, 99, 99) is dark, (100, 0, 0) is not.
bool dark(const uchar* rgba)
{
    return rgba[0] < 100 && rgba[1] < 100 && rgba[2] < 100;
}

} // namespace

// Both cases share the sign-in and the document that initTestCase() sets up once. Qt Test runs the
// slots in declaration order, so the page is rendered before the save case adds fields to the
// document.
class PageRenderDemoServerTest : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the members that were given paths inside it.
    QTemporaryDir m_folder;
    // Optional, because the server session is built in initTestCase(), once the folder is known to
    // be valid.
    std::optional<CQ::Test::DemoServerSession> m_demo;
    std::unique_ptr<TLSettings> m_settings;
    std::shared_ptr<SignInController> m_signIn;
    std::shared_ptr<CQ::Document> m_document;

    // Places a text field on page 0, so that the next save has a change to write.
    void changeFirstPage()
    {
        const auto store = m_document->getContent()->getAnnotationStore();
        QVERIFY(store);
        CQ::Object::ID id;
        // The new id is not needed afterwards; each call creates another field, so repeated saves
        // each find a change.
        QCOMPARE(store->createAnnotation(CQ::AnnotationData::TypeText, 0, id), CQ::Result::Ok);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_demo.emplace(m_folder.path());
        QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
        m_settings = std::make_unique<TLSettings>(m_folder.filePath(QStringLiteral("record.ini")));
        m_signIn = std::make_shared<SignInController>(*m_settings, std::make_shared<KernelAccountGateway>());
        // The spy is attached before the login starts, so a signal emitted during startLogin() is
        // counted too.
        QSignalSpy success(m_signIn.get(), &SignInController::loginSuccess);
        m_signIn->startLogin(QString::fromUtf8(DemoModel::DemoLogin),
                             QString::fromUtf8(DemoModel::DemoPassword));
        QVERIFY(CQ::Test::waitForSignal(success, 30000));
        m_signIn->waitForTasks();

        const CQ::Object::ID seed = m_demo->server().model().seedDocument();
        // The sign-in's synchronisation pass brings the document's row.
        QVERIFY(CQ::Test::waitFor(
            [&] {
                // Retried until the row exists; the successful call also fills m_document.
                return CQ::DocumentManager::getInstance()->getDocument(seed, m_document) == CQ::Result::Ok;
            },
            30000));
        QVERIFY(m_document);
        const CQ::Result fetched = m_document->fetchContent();
        // NoChange passes as well, since the wait below decides whether the PDF has arrived.
        QVERIFY(fetched == CQ::Result::Ok || fetched == CQ::Result::NoChange);
        QVERIFY(CQ::Test::waitFor(
            [&] {
                const auto content = m_document->getContent();
                // The content pointer is tested first because the other two conditions dereference
                // it; first is the PDF's path, second its password.
                return content && content->isPdfLocal() && !content->getPdf().first.empty();
            },
            60000));
    }

    // Runs even when initTestCase() failed, hence the test of m_signIn. The server goes last, so
    // it is still there during the logout.
    void cleanupTestCase()
    {
        CQDocumentPreviewProviderImpl::getInstance()->shutdown();
        m_document.reset();
        if (m_signIn) {
            bool done = false;
            // The callback ignores its argument: the logout has to finish, but its outcome is not
            // checked.
            m_signIn->runLogout([&](bool) { done = true; });
            CQ_TRY_VERIFY(done);
            m_signIn->waitForTasks();
        }
        m_signIn.reset();
        m_demo.reset();
    }

    // The seed PDF through a render session: page 0 at 0.25, then (asked from that handler) at 1.0,
    // both delivered on the GUI thread; the full-size page has white paper and dark pixels where the
    // title is set.
    void renderSeedPage()
    {
        const auto [path, password] = m_document->getContent()->getPdf();
        TLPageRenderSession session;
        QVERIFY(session.setDocument(QString::fromStdString(path), QString::fromStdString(password)));

        QVector<double> zooms;
        bool allOnGui = true;
        QImage full;
        connect(&session, &TLPageRenderSession::imageReady, this,
                [&](int page, double zoom, const QImage& image) {
                    // Images of other pages neither enter the list nor end the wait below.
                    if (page != 0)
                        return;
                    zooms.append(zoom);
                    allOnGui = allOnGui && QThread::currentThread() == qApp->thread();
                    // An exact comparison works because 0.25 has an exact binary representation.
                    // The small image triggers the second request; an image at another zoom
                    // becomes the full one.
                    if (zoom == 0.25)
                        session.requestPage(0, 1.0);
                    else
                        full = image;
                });
        session.requestPage(0, 0.25);
        // Only the second image sets full, so this one wait covers both requests.
        CQ_TRY_VERIFY_WITH_TIMEOUT(!full.isNull(), 60000);

        QCOMPARE(zooms, (QVector<double>{0.25, 1.0}));
        QVERIFY(allOnGui);
        QCOMPARE(full.size(), QPdfiumPage::pixelSize(session.pageSize(0), 1.0));
        // Checked before the raw reads below, which rely on four bytes a pixel with red first.
        QCOMPARE(full.format(), QImage::Format_RGBA8888);
        // Pixel (10, 10): 40 bytes into row 10, expected to be opaque white.
        const uchar* paper = full.constScanLine(10) + 10 * 4;
        QCOMPARE((QVector<int>{paper[0], paper[1], paper[2], paper[3]}), (QVector<int>{255, 255, 255, 255}));
        int darkPixels = 0;
        // The title's area is 329 columns by 27 rows, 8883 pixels, of which 50 dark ones are
        // enough. The image must be at least 401 x 113 for these reads.
        for (int y = 86; y <= 112; ++y) {
            const uchar* row = full.constScanLine(y);
            for (int x = 72; x <= 400; ++x)
                darkPixels += dark(row + x * 4) ? 1 : 0;
        }
        QVERIFY2(darkPixels >= 50, qPrintable(QString::number(darkPixels)));
        // The handler holds references to zooms, allOnGui and full, which are destroyed before the
        // session declared above them; the session is shut down while they still exist.
        session.shutdown();
    }

    // A save from the GUI thread with the preview provider: it succeeds, the document gets a
    // new preview, a PNG within 400 × 560; three more saves leave at most one provider image and no
    // temporary PDF in the work folder.
    void saveWithPreview()
    {
        auto provider = CQDocumentPreviewProviderImpl::getInstance();
        changeFirstPage();
        // Read before the save, as the reference for the comparison after it.
        const CQ::Object::ID before = m_document->getPreviewFileID();
        QCOMPARE(CQ::DocumentManager::getInstance()->saveDocument(m_document, *provider), CQ::Result::Ok);
        QVERIFY(m_document->getPreviewFileID() != before);

        std::string previewPath;
        QCOMPARE(m_document->getPreviewPath(previewPath), CQ::Result::Ok);
        QImageReader reader(QString::fromStdString(previewPath));
        // The format is asked for before read(), since a reader whose image has already been read
        // reports an empty format.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage preview = reader.read();
        QVERIFY(!preview.isNull());
        QVERIFY2(preview.width() <= 400 && preview.height() <= 560,
                 qPrintable(QStringLiteral("%1x%2").arg(preview.width()).arg(preview.height())));

        for (int save = 0; save < 3; ++save) {
            changeFirstPage();
            QCOMPARE(CQ::DocumentManager::getInstance()->saveDocument(m_document, *provider), CQ::Result::Ok);
        }
        // Matches a whole name of 36 lower-case hex digits or hyphens in braces; a name such as
        // "record.ini" is skipped.
        const QRegularExpression uuidName(QStringLiteral("^\\{[0-9a-f-]{36}\\}$"));
        const QDir work(TLSettings::instance().workDirectory());
        int images = 0;
        for (const QString& name : work.entryList(QDir::Files | QDir::Hidden)) {
            if (!uuidName.match(name).hasMatch())
                continue;
            QFile file(work.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // These names carry no extension, so the leading bytes tell the file's type.
            const QByteArray head = file.read(8);
            QVERIFY2(!head.startsWith("%PDF"), qPrintable(name));
            // The hex escape ends after 89 because P is not a hex digit.
            if (head.startsWith("\x89PNG"))
                ++images;
        }
        QVERIFY2(images <= 1, qPrintable(QString::number(images)));
    }
};

CQ_SHELL_TEST_MAIN(PageRenderDemoServerTest)

#include "PageRenderDemoServerTest.moc"
