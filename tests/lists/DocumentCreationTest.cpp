// Document creation against the real document model: user 42 signed in, PDFs copied from the fixture files.
#include "../shell/ShellTestMain.h"
#include "Creation/CreateDocumentTask.h"
#include "Creation/CreateDocumentTasks.h"
#include "Creation/DocumentActionsManager.h"
#include "Creation/DocumentCreationListener.h"
#include "KernelRig.h"
#include "QPdfium.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "foundation/Result.h"
#include "session/Session.h"
#include "support/QtWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

using Rig = CQ::Test::KernelRig;
using ID = CQ::Document::ID;

constexpr int Timeout = 30000;

/// One result as a listener received it.
struct Delivery
{
    bool failed = false;
    ID id{};
    ResultActionType type = ResultActionType::None;
    DocumentActionsManager::Error error = DocumentActionsManager::CreationFailed;
    QThread* thread = nullptr;
    /// Whether the watched file existed when the result arrived.
    bool watchedExisted = false;
};

/// Records every result with its thread; results may arrive on pool threads.
class RecordingListener final : public DocumentCreationListener
{
public:
    explicit RecordingListener(QString watched = {}, std::atomic<int>* calls = nullptr)
        : m_watched(std::move(watched))
        , m_calls(calls)
    {}

    void onDocumentCreated(ID documentId, ResultActionType resultActionType) override
    {
        Delivery delivery;
        delivery.id = documentId;
        delivery.type = resultActionType;
        record(delivery);
    }

    void onDocumentCreationError(DocumentActionsManager::Error error) override
    {
        Delivery delivery;
        delivery.failed = true;
        delivery.error = error;
        record(delivery);
    }

    [[nodiscard]] std::vector<Delivery> deliveries() const
    {
        const std::lock_guard lock(m_mutex);
        return m_deliveries;
    }

    [[nodiscard]] int count() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(m_deliveries.size());
    }

private:
    void record(Delivery delivery)
    {
        if (m_calls)
            ++*m_calls;
        delivery.thread = QThread::currentThread();
        delivery.watchedExisted = !m_watched.isEmpty() && QFileInfo::exists(m_watched);
        const std::lock_guard lock(m_mutex);
        m_deliveries.push_back(delivery);
    }

    const QString m_watched;
    std::atomic<int>* const m_calls;
    mutable std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

/// Records the path of every task `manager` starts ("" for a task not made from a file).
void recordTasks(DocumentActionsManager& manager, QStringList& paths)
{
    manager.setTaskHook([&paths](CreateDocumentTask& task, ResultActionType) {
        const auto* fromFile = dynamic_cast<const CreateDocumentFromPdfTask*>(&task);
        paths << (fromFile ? fromFile->path() : QString());
    });
}

/// `relative` under `dir`, its folders made.
QString placeIn(const QTemporaryDir& dir, const QString& relative)
{
    const QString target = dir.filePath(relative);
    return QDir().mkpath(QFileInfo(target).absolutePath()) ? target : QString();
}

/// A copy of a fixture PDF at `relative` under `dir`; "" on failure.
QString copyFixture(const QTemporaryDir& dir, const char* fixture, const QString& relative)
{
    const QString target = placeIn(dir, relative);
    return QFile::copy(QString::fromStdString(Rig::dataPath(fixture)), target) ? target : QString();
}

/// A file of `bytes` at `relative` under `dir`; "" on failure.
QString writeFile(const QTemporaryDir& dir, const QString& relative, const QByteArray& bytes)
{
    QFile file(placeIn(dir, relative));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? file.fileName() : QString();
}

std::shared_ptr<CQ::Document> documentOf(const ID& id)
{
    std::shared_ptr<CQ::Document> document;
    if (CQ::DocumentManager::getInstance()->getDocument(id, document) != CQ::Result::Ok)
        return nullptr;
    return document;
}

std::vector<ID> documentIDs()
{
    std::vector<ID> ids;
    (void)CQ::DocumentManager::getInstance()->getDocumentIDs(ids);
    return ids;
}

QThread* guiThread()
{
    return QCoreApplication::instance()->thread();
}

enum class Source
{
    Fixture, ///< a copy of the three-page fixture PDF
    Junk,    ///< bytes that are no PDF
};

/// Files that never become a document.
enum class BadFile
{
    Empty,
    Truncated,
    NoCrossReferenceTable,
    OneByteTooLarge, ///< sparse
    ProtectedTwice,  ///< two protected files, the password window closed for each
    Directory,
    NewlineAndDotDot, ///< a name with a newline, reached through "../"
};

/// Every file below `folder`, with its size.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        found << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    found.sort();
    return found;
}

/// The fixture PDF's bytes; empty on failure.
QByteArray fixtureBytes(const char* fixture)
{
    QFile file(QString::fromStdString(Rig::dataPath(fixture)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class DerivedKind
{
    Clone,
    TemplateFromDocument,
    DocumentFromTemplate,
};

} // namespace

Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(DerivedKind)
Q_DECLARE_METATYPE(BadFile)

class DocumentCreationTest final : public QObject
{
    Q_OBJECT

    Rig m_kernel;

private slots:
    void initTestCase()
    {
        m_kernel.start();
        QVERIFY(!Rig::failed());
    }

    void cleanupTestCase() { m_kernel.stop(); }

    // No test leaves a task behind for the next one.
    void cleanup() { CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout); }

    void sizeGate_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("oversize");
        QTest::newRow("exactly the limit") << DocumentActionsManager::MaxFileBytes << false;
        QTest::newRow("one byte more") << DocumentActionsManager::MaxFileBytes + 1 << true;
    }

    // A sparse file at the limit passes the gate (its task fails later, queued); one byte more is refused
    // on the caller's thread before the call returns, and no task starts.
    void sizeGate()
    {
        QFETCH(qint64, size);
        QFETCH(bool, oversize);
        QTemporaryDir dir;
        QFile file(dir.filePath("Large.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        RecordingListener listener;
        DocumentActionsManager manager(&listener);
        QStringList tasks;
        recordTasks(manager, tasks);

        manager.createDocumentFromPath(file.fileName(), false, ResultActionType::AddToList);

        if (oversize) {
            QCOMPARE(listener.count(), 1);
            QCOMPARE(listener.deliveries()[0].error, DocumentActionsManager::OversizeDocument);
            QCOMPARE(listener.deliveries()[0].thread, guiThread());
            QCOMPARE(tasks.size(), 0);
            QCOMPARE(CreateDocumentTask::live(), 0);
            return;
        }
        // The file is opened by a worker, then its task starts; a task's failure comes through the
        // event loop.
        CQ_TRY_COMPARE_WITH_TIMEOUT(tasks, QStringList{file.fileName()}, Timeout);
        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 1, Timeout);
        const Delivery delivery = listener.deliveries()[0];
        QVERIFY(delivery.failed);
        QCOMPARE(delivery.error, DocumentActionsManager::CreationFailed);
        QCOMPARE(delivery.thread, guiThread());
    }

    void fromFile_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<Source>("source");
        QTest::addColumn<bool>("deletePdfFile");
        QTest::addColumn<QString>("name"); // empty: the creation fails
        QTest::newRow("last extension off") << "Contract.v2.pdf" << Source::Fixture << false << "Contract.v2";
        QTest::newRow("non-Latin-1 path used in place")
            << QStringLiteral("Ünï/Договор.pdf") << Source::Fixture << false << QStringLiteral("Договор");
        QTest::newRow("source removed after success") << "Signed.pdf" << Source::Fixture << true << "Signed";
        QTest::newRow("source removed after failure") << "Broken.pdf" << Source::Junk << true << "";
        QTest::newRow("text named .pdf") << ".pdf" << Source::Junk << false << "";
    }

    // A file becomes one document named after the file without its last extension, with the PDF's pages
    // and a preview, reported on the task's thread with the caller's action; the file is used where it
    // lies and removed before the result arrives exactly when asked, whether the creation succeeded or not.
    void fromFile()
    {
        QFETCH(QString, relative);
        QFETCH(Source, source);
        QFETCH(bool, deletePdfFile);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = source == Source::Fixture ? copyFixture(dir, "three-pages.pdf", relative)
                                                       : writeFile(dir, relative, "not a PDF\n");
        QVERIFY(!path.isEmpty());
        RecordingListener listener(path);
        DocumentActionsManager manager(&listener);
        QStringList tasks;
        recordTasks(manager, tasks);

        manager.createDocumentFromPath(path, deletePdfFile, ResultActionType::AddAndOpen);

        CQ_TRY_COMPARE_WITH_TIMEOUT(tasks, QStringList{path}, Timeout);
        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 1, Timeout);
        const Delivery delivery = listener.deliveries()[0];
        QCOMPARE(delivery.watchedExisted, !deletePdfFile);
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout);
        QCOMPARE(QFileInfo::exists(path), !deletePdfFile);
        if (name.isEmpty()) {
            QVERIFY(delivery.failed);
            QCOMPARE(delivery.error, DocumentActionsManager::CreationFailed);
            return;
        }
        QVERIFY(!delivery.failed);
        QCOMPARE(delivery.type, ResultActionType::AddAndOpen);
        QVERIFY(delivery.thread != guiThread());
        const auto document = documentOf(delivery.id);
        QVERIFY(document);
        QCOMPARE(QString::fromStdString(document->getName()), name);
        QCOMPARE(document->getContent()->getPageCount(), 3);
        QVERIFY(!document->getPreviewFileID().isZero());
    }

    // An encrypted file asks for its password: a wrong one is refused, the right one starts exactly one
    // creation with it, and a further valid password starts nothing. Every check answers later, from a
    // worker: the GUI thread never opens the file.
    void passwordHandOff()
    {
        QTemporaryDir dir;
        const QString path = copyFixture(dir, "three-pages-locked.pdf", "Locked.pdf");
        QVERIFY(!path.isEmpty());
        const int guiOpens = QPdfium::guiThreadOpens();
        RecordingListener listener;
        DocumentActionsManager manager(&listener);
        QStringList tasks;
        recordTasks(manager, tasks);
        QSignalSpy asked(&manager, &DocumentActionsManager::showPasswordDialog);
        QSignalSpy wrong(&manager, &DocumentActionsManager::passwordWrong);
        QSignalSpy valid(&manager, &DocumentActionsManager::validPassword);

        manager.createDocumentFromPath(path, false, ResultActionType::AddAndOpen);
        CQ_TRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, Timeout);
        QCOMPARE(asked[0][0].toString(), path);
        QCOMPARE(tasks.size(), 0);

        manager.checkPassword(path, "wrong");
        CQ_TRY_COMPARE_WITH_TIMEOUT(wrong.size(), 1, Timeout);
        QCOMPARE(wrong[0][0].toString(), path);
        QCOMPARE(valid.size(), 0);
        QCOMPARE(tasks.size(), 0);

        manager.checkPassword(path, Rig::LockedPassword);
        CQ_TRY_COMPARE_WITH_TIMEOUT(valid.size(), 1, Timeout);
        QCOMPARE(tasks, QStringList{path});
        emit manager.validPassword(path, Rig::LockedPassword);
        QCOMPARE(tasks.size(), 1);

        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 1, Timeout);
        const Delivery delivery = listener.deliveries()[0];
        QVERIFY(!delivery.failed);
        const auto document = documentOf(delivery.id);
        QVERIFY(document);
        QCOMPARE(document->getName(), std::string("Locked"));
        QCOMPARE(document->getContent()->getPageCount(), 3);
        QCOMPARE(QPdfium::guiThreadOpens(), guiOpens);
    }

    // Two encrypted files chosen at once ask in turn: the second is asked for once the first has its
    // password, a password given for the second before its turn starts nothing, and both become documents.
    void protectedFilesAskInTurn()
    {
        QTemporaryDir dir;
        const QString first = copyFixture(dir, "three-pages-locked.pdf", "First.pdf");
        const QString second = copyFixture(dir, "three-pages-locked.pdf", "Second.pdf");
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        RecordingListener listener;
        DocumentActionsManager manager(&listener);
        QStringList tasks;
        recordTasks(manager, tasks);
        QSignalSpy asked(&manager, &DocumentActionsManager::showPasswordDialog);
        QSignalSpy valid(&manager, &DocumentActionsManager::validPassword);

        manager.createDocumentFromPath(first, false, ResultActionType::AddToList);
        manager.createDocumentFromPath(second, false, ResultActionType::AddToList);
        CQ_TRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, Timeout);
        QCOMPARE(asked[0][0].toString(), first);

        manager.checkPassword(second, Rig::LockedPassword);
        CQ_TRY_COMPARE_WITH_TIMEOUT(valid.size(), 1, Timeout);
        QCOMPARE(tasks.size(), 0);
        QCOMPARE(asked.size(), 1);

        manager.checkPassword(first, Rig::LockedPassword);
        CQ_TRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, Timeout);
        QCOMPARE(asked[1][0].toString(), second);
        QCOMPARE(tasks, QStringList{first});
        manager.checkPassword(second, Rig::LockedPassword);
        CQ_TRY_COMPARE_WITH_TIMEOUT(tasks.size(), 2, Timeout);
        QCOMPARE(tasks, (QStringList{first, second}));

        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 2, Timeout);
        QStringList names;
        for (const Delivery& delivery : listener.deliveries()) {
            QVERIFY(!delivery.failed);
            const auto document = documentOf(delivery.id);
            QVERIFY(document);
            names << QString::fromStdString(document->getName());
        }
        names.sort();
        QCOMPARE(names, (QStringList{"First", "Second"}));
        QCOMPARE(asked.size(), 2);
    }

    void badFiles_data()
    {
        using Error = DocumentActionsManager;
        QTest::addColumn<BadFile>("kind");
        QTest::addColumn<QStringList>("refused"); // "<file name> <error>", in order
        QTest::newRow("empty") << BadFile::Empty << QStringList{"Empty.pdf 3"};
        QTest::newRow("truncated") << BadFile::Truncated << QStringList{"Truncated.pdf 3"};
        QTest::newRow("no cross-reference table")
            << BadFile::NoCrossReferenceTable << QStringList{"NoXref.pdf 3"};
        QTest::newRow("100 MB and one byte")
            << BadFile::OneByteTooLarge
            << QStringList{QStringLiteral("Large.pdf %1").arg(Error::OversizeDocument)};
        QTest::newRow("two protected, no password given")
            << BadFile::ProtectedTwice
            << QStringList{QStringLiteral("One.pdf %1").arg(Error::NoPassword),
                           QStringLiteral("Two.pdf %1").arg(Error::NoPassword)};
        QTest::newRow("a directory") << BadFile::Directory
                                     << QStringList{QStringLiteral("Folder.pdf %1").arg(Error::NotAFile)};
        QTest::newRow("newline and ../ in the name")
            << BadFile::NewlineAndDotDot << QStringList{QStringLiteral("Bad\nName.pdf 3")};
    }

    // Files handed over to be made into documents and deleted after use (as a download is) that never
    // become one: each ends with one refusal naming it and why, no document, its regular file removed
    // (a directory is never removed) and nothing new in the work folder. The GUI thread never opens a
    // PDF on the way.
    void badFiles()
    {
        QFETCH(BadFile, kind);
        QFETCH(QStringList, refused);
        QTemporaryDir dir;
        const QByteArray pdf = fixtureBytes("three-pages.pdf");
        QVERIFY(!pdf.isEmpty());
        QStringList paths;
        switch (kind) {
        case BadFile::Empty:
            paths << writeFile(dir, "Empty.pdf", {});
            break;
        case BadFile::Truncated:
            paths << writeFile(dir, "Truncated.pdf", pdf.left(pdf.size() / 2));
            break;
        case BadFile::NoCrossReferenceTable:
            paths << writeFile(dir, "NoXref.pdf", pdf.left(pdf.indexOf("xref")));
            break;
        case BadFile::OneByteTooLarge: {
            QFile file(dir.filePath("Large.pdf"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(DocumentActionsManager::MaxFileBytes + 1));
            paths << file.fileName();
            break;
        }
        case BadFile::ProtectedTwice:
            paths << copyFixture(dir, "three-pages-locked.pdf", "One.pdf")
                  << copyFixture(dir, "three-pages-locked.pdf", "Two.pdf");
            break;
        case BadFile::Directory:
            QVERIFY(QDir(dir.path()).mkpath("Folder.pdf"));
            paths << dir.filePath("Folder.pdf");
            break;
        case BadFile::NewlineAndDotDot:
            QVERIFY(QDir(dir.path()).mkpath("sub"));
            QVERIFY(!writeFile(dir, "Bad\nName.pdf", "%PDF-1.4\n1 0 obj\n").isEmpty());
            paths << dir.filePath("sub/../Bad\nName.pdf");
            break;
        }
        for (const QString& path : paths)
            QVERIFY(!path.isEmpty());
        const QString workFolder = QString::fromStdString(CQ::Session::config().workFolder);
        QVERIFY(!workFolder.isEmpty());
        const QStringList workFiles = filesBelow(workFolder);
        const std::vector<ID> documents = documentIDs();
        const int guiOpens = QPdfium::guiThreadOpens();

        RecordingListener listener;
        DocumentActionsManager manager(&listener);
        QStringList told;
        connect(&manager, &DocumentActionsManager::fileRefused, this,
                [&told](const QString& name, DocumentActionsManager::Error error) {
                    told << QStringLiteral("%1 %2").arg(name).arg(error);
                });
        // The user closes each password window.
        connect(
            &manager, &DocumentActionsManager::showPasswordDialog, &manager,
            [&manager](const QString& path) { manager.cancelPassword(path); }, Qt::QueuedConnection);
        for (const QString& path : paths)
            manager.createDocumentFromPath(path, true, ResultActionType::AddToList);

        CQ_TRY_COMPARE_WITH_TIMEOUT(told.size(), refused.size(), Timeout);
        CQ_TRY_VERIFY_WITH_TIMEOUT(!manager.working(), Timeout);
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout);
        QCoreApplication::processEvents();
        QCOMPARE(told, refused);
        for (const Delivery& delivery : listener.deliveries())
            QVERIFY(delivery.failed);
        QCOMPARE(documentIDs(), documents);
        for (const QString& path : paths)
            QCOMPARE(QFileInfo::exists(path), kind == BadFile::Directory);
        QCOMPARE(filesBelow(workFolder), workFiles);
        QCOMPARE(QPdfium::guiThreadOpens(), guiOpens);
    }

    void derived_data()
    {
        QTest::addColumn<DerivedKind>("kind");
        QTest::addColumn<bool>("reportsSource");
        QTest::addColumn<uint>("state");
        QTest::newRow("clone") << DerivedKind::Clone << false << uint{CQ::Document::StateDraft};
        QTest::newRow("template from a document")
            << DerivedKind::TemplateFromDocument << true << uint{CQ::Document::StateTemplate};
        QTest::newRow("document from a template")
            << DerivedKind::DocumentFromTemplate << false << uint{CQ::Document::StateDraft};
    }

    // Each derived creation makes one new entry that keeps its source's name; the listener hears the new
    // identifier, except for a template made from a document, where it hears the source's.
    void derived()
    {
        QFETCH(DerivedKind, kind);
        QFETCH(bool, reportsSource);
        QFETCH(uint, state);
        QTemporaryDir dir;
        const QString path = copyFixture(dir, "three-pages.pdf", "Lease.pdf");
        QVERIFY(!path.isEmpty());
        RecordingListener listener;
        DocumentActionsManager manager(&listener);
        manager.createDocumentFromPath(path, false, ResultActionType::None);
        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 1, Timeout);
        QVERIFY(!listener.deliveries()[0].failed);
        ID source = listener.deliveries()[0].id;
        if (kind == DerivedKind::DocumentFromTemplate) {
            ID templateId;
            QCOMPARE(CQ::DocumentManager::getInstance()->createTemplateFromDocument(source, templateId, {}),
                     CQ::Result::Ok);
            source = templateId;
        }
        const std::vector<ID> before = documentIDs();

        switch (kind) {
        case DerivedKind::Clone:
            manager.cloneDocument(source, ResultActionType::AddToList);
            break;
        case DerivedKind::TemplateFromDocument:
            manager.createTemplateFromDocument(source, ResultActionType::TemplatesCreated);
            break;
        case DerivedKind::DocumentFromTemplate:
            manager.createDocumentFromTemplate(source, ResultActionType::AddAndOpen);
            break;
        }

        CQ_TRY_COMPARE_WITH_TIMEOUT(listener.count(), 2, Timeout);
        const Delivery delivery = listener.deliveries()[1];
        QVERIFY(!delivery.failed);
        std::vector<ID> added;
        for (const ID& id : documentIDs()) {
            if (std::find(before.begin(), before.end(), id) == before.end())
                added.push_back(id);
        }
        QCOMPARE(added.size(), std::size_t{1});
        QCOMPARE(delivery.id, reportsSource ? source : added[0]);
        const auto created = documentOf(added[0]);
        QVERIFY(created);
        QCOMPARE(created->getState(), state);
        QCOMPARE(created->getName(), std::string("Lease"));
    }

    void destroyedListenerIsNotCalled_data()
    {
        QTest::addColumn<bool>("managerGoes");
        QTest::newRow("the manager is destroyed") << true;
        QTest::newRow("the listener detaches itself") << false;
    }

    // A listener that goes while its creation is still running is never called, whether its manager is
    // destroyed or it detaches itself from a manager that lives on.
    void destroyedListenerIsNotCalled()
    {
        QFETCH(bool, managerGoes);
        QTemporaryDir dir;
        const QString path = copyFixture(dir, "three-pages.pdf", "Held.pdf");
        QVERIFY(!path.isEmpty());
        std::atomic<int> calls{0};
        auto* listener = new RecordingListener({}, &calls);
        auto* manager = new DocumentActionsManager(listener);
        std::atomic<bool> held{false};
        std::promise<void> release;
        auto releaseTask = qScopeGuard([&release] { release.set_value(); }); // never leave the task held
        manager->setTaskHook(
            [&held, done = release.get_future().share()](CreateDocumentTask& task, ResultActionType) {
                task.setBeforeDelivery([&held, done] {
                    held = true;
                    (void)done.wait_for(CQ::Test::scaled(std::chrono::milliseconds(Timeout)));
                });
            });

        manager->createDocumentFromPath(path, false, ResultActionType::AddAndOpen);
        CQ_TRY_VERIFY_WITH_TIMEOUT(held.load(), Timeout);
        if (managerGoes) {
            delete manager;
            manager = nullptr;
        } else {
            manager->detachListener(listener);
        }
        delete listener;
        releaseTask.dismiss();
        release.set_value();
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout);
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 0);
        delete manager;
    }
};

CQ_SHELL_TEST_MAIN(DocumentCreationTest)

#include "DocumentCreationTest.moc"
