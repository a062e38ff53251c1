// Exporting documents to a folder the user chose: the file's name made safe and unique inside that folder,
// the PDF's pages, and a folder that cannot be written.
#include "../editor/EditorRig.h"
#include "../shell/ShellTestMain.h"
#include "ControllerSettle.h"
#include "Lists/DocumentsController.h"
#include "QPdfium.h"
#include "Services/CriticalWork.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "export/helper/PDFExportHelper.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/ProtocolPeer.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

namespace {

constexpr int ExportWait = 60000;

// Every file and folder below `root`, relative, with its size (folders: -1).
QMap<QString, qint64> snapshot(const QString& root)
{
    QMap<QString, qint64> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.insert(QDir(root).relativeFilePath(info.filePath()), info.isDir() ? -1 : info.size());
    }
    return entries;
}

qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

int pagesOf(const QString& path)
{
    QPdfium pdf;
    return pdf.loadFile(path, QString()) == QPdfium::Success && pdf.isValid() ? pdf.pageCount() : -1;
}

} // namespace

class ExportTest final : public QObject
{
    Q_OBJECT

    CQ::Test::TempFolder m_folder;
    std::optional<CQ::Test::EditorRig> m_rig;
    int m_folders = 0;

    // A new empty folder below the test's folder, `depth` levels down.
    QString newFolder(int depth = 1)
    {
        QString path = QString::fromStdString(m_folder / ("exports-" + std::to_string(++m_folders)));
        for (int level = 1; level < depth; ++level)
            path += QStringLiteral("/level%1").arg(level);
        return QDir().mkpath(path) ? path : QString();
    }

    // A local three-page document of the user named `name`, selected alone on a documents screen.
    std::shared_ptr<CQ::Document> selected(DocumentsController& controller, const std::string& name)
    {
        const auto document = m_rig->threePages();
        if (!document)
            return nullptr;
        CQ::Result renamed = CQ::Result::Failed;
        std::thread([&] { renamed = document->changeName(name); }).join();
        controller.onOpenedDocumentsScreen();
        if (renamed != CQ::Result::Ok || !CQ::Test::settle(controller))
            return nullptr;
        DocumentItemModel& model = *controller.itemModel();
        model.deselectAllDocuments();
        model.selectDocument(model.getDocumentIndex(document->getID()));
        return model.selectedItemsCount() == 1 ? document : nullptr;
    }

    CQ::Test::ProtocolPeer& protocol() { return m_rig->server().servers().protocol(); }

    // The seed document selected alone on a documents screen (online), its content not local (dropped
    // when an earlier test fetched it).
    std::shared_ptr<CQ::Document> remoteSeed(DocumentsController& controller)
    {
        std::shared_ptr<CQ::Document> seed;
        if (CQ::DocumentManager::getInstance()->getDocument(m_rig->server().model().seedDocument(), seed) !=
                CQ::Result::Ok ||
            !seed)
            return nullptr;
        if (seed->getContent()->isPdfLocal())
            seed->cleanContentFiles();
        controller.setOnlineCheck([] { return true; });
        controller.onOpenedDocumentsScreen();
        if (seed->getContent()->isPdfLocal() || !CQ::Test::settle(controller))
            return nullptr;
        DocumentItemModel& model = *controller.itemModel();
        const int row = model.getDocumentIndex(seed->getID());
        if (row < 0)
            return nullptr;
        model.deselectAllDocuments();
        model.selectDocument(row);
        return model.selectedItemsCount() == 1 ? seed : nullptr;
    }

private slots:
    void initTestCase()
    {
        m_rig.emplace(QString::fromStdString(m_folder.path()));
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }
    void cleanupTestCase() { m_rig.reset(); }
    // A test that held the downloads back lets them go, whatever it ended in.
    void cleanup() { protocol().releaseReplies(); }

    void evilName()
    {
        // A document named "../../evil" exported two levels down: the file lands in the chosen folder as
        // "_.._evil.pdf" and nothing else around it changes.
        const QString folder = newFolder(3);
        QVERIFY(!folder.isEmpty());
        const QString root = QFileInfo(folder + "/../..").canonicalFilePath();
        DocumentsController controller;
        QVERIFY(selected(controller, "../../evil"));
        const QMap<QString, qint64> before = snapshot(root);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        const QString target = folder + "/_.._evil.pdf";
        CQ_TRY_VERIFY_WITH_TIMEOUT(sizeOf(target) > 0, ExportWait);
        QMap<QString, qint64> after = snapshot(root);
        QVERIFY(after.remove(QDir(root).relativeFilePath(target)) == 1);
        QCOMPARE(after, before);
    }

    void twoExportsOpenWithPageCount()
    {
        // Two exports of "Q" asked one after the other give "Q.pdf" and "Q(1).pdf", each a PDF with the
        // document's three pages.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(selected(controller, "Q"));
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        QSignalSpy exported(&controller, &DocumentsController::exported);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        controller.exportSelectedDocumentsToLocalStorage(folder);
        CQ_TRY_VERIFY_WITH_TIMEOUT(sizeOf(folder + "/Q.pdf") > 0 && sizeOf(folder + "/Q(1).pdf") > 0,
                                   ExportWait);
        // Each export tells where its file went, once.
        CQ_TRY_VERIFY_WITH_TIMEOUT(exported.count() == 2, ExportWait);
        QStringList paths;
        for (const QList<QVariant>& signal : exported) {
            QCOMPARE(signal.at(0).toString(), QStringLiteral("Q"));
            paths.append(signal.at(1).toString());
        }
        paths.sort();
        QCOMPARE(paths, QStringList({folder + "/Q(1).pdf", folder + "/Q.pdf"}));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"Q(1).pdf", "Q.pdf"}));
        QCOMPARE(pagesOf(folder + "/Q.pdf"), 3);
        QCOMPARE(pagesOf(folder + "/Q(1).pdf"), 3);
        QCOMPARE(failed.count(), 0);
    }

    void folderForms_data()
    {
        QTest::addColumn<bool>("asUrl");
        QTest::newRow("path") << false;
        QTest::newRow("file URL") << true;
    }
    void folderForms()
    {
        // The folder comes as a path or as the folder dialog's file: URL; either way the file lands there.
        QFETCH(bool, asUrl);
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(selected(controller, "Form"));

        controller.exportSelectedDocumentsToLocalStorage(asUrl ? QUrl::fromLocalFile(folder).toString()
                                                               : folder);
        CQ_TRY_VERIFY_WITH_TIMEOUT(sizeOf(folder + "/Form.pdf") > 0, ExportWait);
    }

    void unwritableFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only folder") << "read-only"
                                          << "permission denied";
        QTest::newRow("missing folder") << "missing"
                                        << "the folder does not exist";
        QTest::newRow("a file, not a folder") << "file"
                                              << "a part of the path is not a folder";
        QTest::newRow("name too long") << "long"
                                       << "the file name was refused";
        QTest::newRow("relative path") << "relative" << QString();
    }
    void unwritableFolder()
    {
        // A folder the export cannot write reports the failure with the document's name (a path that is no
        // folder with none) and why, naming the file, and leaves nothing behind.
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == "read-only" && geteuid() == 0)
            QSKIP("file modes do not bind root");
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(selected(controller, "Q"));
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        QString target = folder;
        if (kind == "read-only") {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == "missing") {
            target = folder + "/missing";
        } else if (kind == "file") {
            target = folder + "/plain";
            QFile plain(target);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        } else if (kind == "long") {
            target = folder + "/" + QString(300, QLatin1Char('n'));
        } else {
            target = QStringLiteral("exports");
        }

        controller.exportSelectedDocumentsToLocalStorage(target);
        CQ_TRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.front().front().toString(), kind == "relative" ? QString() : QStringLiteral("Q"));
        const QString said = failed.front().at(1).toString();
        if (reason.isEmpty())
            QCOMPARE(said, QString());
        else
            QCOMPARE(said, QStringLiteral("the file %1/Q.pdf could not be written (%2)").arg(target, reason));
        QVERIFY(CQ::Test::settle(controller));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
        (void)QFile::setPermissions(folder,
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(snapshot(folder).keys(),
                 kind == "file" ? QStringList{QStringLiteral("plain")} : QStringList());
    }

    void exportIsCriticalWorkWhileItRuns()
    {
        // From the request until its end reaches the interface, an export
        // counts as work that closing would lose.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(selected(controller, "W"));
        QCOMPARE(Shell::CriticalWork::running(), 0);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        QCOMPARE(Shell::CriticalWork::running(), 1);
        CQ_TRY_VERIFY_WITH_TIMEOUT(sizeOf(folder + "/W.pdf") > 0 && Shell::CriticalWork::running() == 0,
                                   ExportWait);
    }

    void exportWaitsForTheDownload()
    {
        // The seed document, listed but its content not downloaded yet: the export waits for the
        // download, busy and counted as critical work meanwhile, then writes the PDF with its pages.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        const auto seed = remoteSeed(controller);
        QVERIFY(seed);
        const QString name = QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName);
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        QSignalSpy exported(&controller, &DocumentsController::exported);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        CQ_TRY_VERIFY(controller.exportWaiting());
        QCOMPARE(Shell::CriticalWork::running(), 1);
        const QString target = folder + "/" + name + ".pdf";
        CQ_TRY_VERIFY_WITH_TIMEOUT(exported.count() == 1, ExportWait);
        QCOMPARE(exported.at(0).at(1).toString(), target);
        QVERIFY(!controller.exportWaiting());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(pagesOf(target), static_cast<int>(seed->getContent()->getPageCount()));
        CQ_TRY_COMPARE(Shell::CriticalWork::running(), 0);
    }

    void copyWhileAnExportWaits()
    {
        // A copy asked while the export of the same document waits for its download takes the export's
        // place: the export says it failed at once, nothing stays busy or counted, and the copy is made
        // once the content comes.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(remoteSeed(controller));
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        QSignalSpy exported(&controller, &DocumentsController::exported);
        QSignalSpy added(&controller, &DocumentsController::documentAdded);
        protocol().holdRepliesTo(corequill::CQ_FILE_DOWNLOAD);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        CQ_TRY_VERIFY(controller.exportWaiting());
        controller.cloneSelectedDocuments();
        CQ_TRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName));
        QVERIFY(!controller.exportWaiting());
        protocol().releaseReplies();
        CQ_TRY_VERIFY_WITH_TIMEOUT(added.count() == 1, ExportWait);
        QCOMPARE(exported.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!controller.exportWaiting());
        CQ_TRY_COMPARE(Shell::CriticalWork::running(), 0);
        QVERIFY(snapshot(folder).isEmpty());
    }

    void openingAnotherDocumentKeepsAWaitingExport()
    {
        // Another document opened from the list (its content local already) while an export waits for its
        // document's download: the export keeps waiting while the editor is open and writes its file once
        // the content has come and the list is back.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        const auto seed = remoteSeed(controller);
        QVERIFY(seed);
        const auto other = m_rig->threePages();
        QVERIFY(other);
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        QSignalSpy exported(&controller, &DocumentsController::exported);
        QSignalSpy editors(&controller, &DocumentsController::showDocumentEditor);
        protocol().holdRepliesTo(corequill::CQ_FILE_DOWNLOAD);

        controller.exportSelectedDocumentsToLocalStorage(folder);
        CQ_TRY_VERIFY(controller.exportWaiting());
        controller.fetchDocument(other->getID(), DocumentsController::Open);
        CQ_TRY_COMPARE(editors.count(), 1);
        QCOMPARE(editors.at(0).at(0).value<CQ::Document::ID>(), other->getID());
        QVERIFY(controller.exportWaiting());
        QCOMPARE(Shell::CriticalWork::running(), 1);
        protocol().releaseReplies();
        CQ_TRY_VERIFY_WITH_TIMEOUT(seed->getContent()->isPdfLocal(), ExportWait);
        QCOMPARE(exported.count(), 0);
        // The editor closed: the list is shown again.
        controller.onOpenedDocumentsScreen();
        CQ_TRY_VERIFY_WITH_TIMEOUT(exported.count() == 1, ExportWait);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!controller.exportWaiting());
        CQ_TRY_COMPARE(Shell::CriticalWork::running(), 0);
    }

    // Last: the process's export stays shut down.
    void exportStoppedByTheExitSaysSo()
    {
        // An export that the application's exit stops (here: asked for once
        // the exit shut the export down) ends as failed, leaves no file and
        // says in the log that it was stopped by the exit.
        const QString folder = newFolder();
        QVERIFY(!folder.isEmpty());
        DocumentsController controller;
        QVERIFY(selected(controller, "S"));
        QSignalSpy failed(&controller, &DocumentsController::exportFailed);
        CQ::PDFExportHelper::getInstance()->shutdown();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[FILE\\]The export of \"S\" was stopped.*clos")));
        controller.exportSelectedDocumentsToLocalStorage(folder);
        CQ_TRY_COMPARE(failed.count(), 1);
        CQ_TRY_COMPARE(Shell::CriticalWork::running(), 0);
        QVERIFY(snapshot(folder).isEmpty());
    }
};

CQ_SHELL_TEST_MAIN(ExportTest)
#include "ExportTest.moc"
