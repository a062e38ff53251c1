// Kernel events reaching the documents list through the event relay, and opening a document from it: user 42
// signed in, documents stored through the document manager, events broadcast by the manager and by the event
// pump, from another thread and from the GUI thread itself.
#include "records/DocumentEvents.h"

#include "../shell/ShellTestMain.h"
#include "ControllerSettle.h"
#include "KernelRig.h"
#include "Lists/DocumentsController.h"
#include "Lists/KernelDocumentRowSource.h"
#include "Services/KernelEventRelay.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/PDF.h"
#include "foundation/BroadcasterImpl.h"
#include "records/KernelEvents.h"
#include "support/DocumentFixture.h"
#include "support/QtWaits.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

using CQ::Document;
using IDs = std::vector<Document::ID>;
using Rig = CQ::Test::KernelRig;

// A document of the user in `state`, written through the cache (no event).
std::shared_ptr<CQ::DocumentImpl> storedDocument(const std::string& name, Document::State state)
{
    const auto document = CQ::Test::newDocumentBy(Rig::UserID);
    if (!document)
        return nullptr;
    document->setName(name);
    document->setState(state);
    if (!document->syncEncryptionKeys() ||
        CQ::DocumentManagerImpl::getInstance()->markDirty(document) != CQ::Result::Ok)
        return nullptr;
    return document;
}

IDs rowsOf(DocumentsController& controller)
{
    IDs ids;
    DocumentItemModel& model = *controller.itemModel();
    for (int row = 0; row < model.count(); ++row)
        ids.push_back(model.getDocumentId(row));
    return ids;
}

// Broadcasts on the document manager or the event pump, on this thread or on another one.
void broadcast(const CQ::Event& event, bool byPump, bool onGuiThread)
{
    const auto send = [&event, byPump] {
        if (byPump)
            Rig::pump()->broadcast(event);
        else
            CQ::DocumentManagerImpl::getInstance()->broadcast(event);
    };
    if (onGuiThread)
        send();
    else
        std::thread(send).join();
}

CQ::DocumentEventImpl documentEvent(int kind, const Document::ID& id)
{
    return CQ::DocumentEventImpl({0, kind}, id, {});
}

// Ends the process when the GUI thread has not come back within the guard (a deadlock would hang the run).
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds guard)
        : m_thread([this, guard] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, CQ::Test::scaled(guard), [this] { return m_finished; }))
                qFatal("deadlock: the GUI thread did not come back from the broadcast");
        })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

enum class EventCase
{
    TemplateAdded, // DocumentAdded of a template on the documents screen
    DraftAdded,    // DocumentAdded of a draft whose row is missing
    Removed,       // DocumentRemoved
    Renamed,       // DocumentRenamed
};

} // namespace

Q_DECLARE_METATYPE(EventCase)

class DocumentEventsTest final : public QObject
{
    Q_OBJECT

    Rig m_kernel;
    std::shared_ptr<CQ::DocumentImpl> m_template;
    std::vector<std::shared_ptr<CQ::DocumentImpl>> m_drafts;

    // A document whose PDF only the file server has.
    std::shared_ptr<CQ::DocumentImpl> remoteDraft()
    {
        const auto document = Rig::newDraft();
        if (!document)
            return nullptr;
        const auto content = document->getContentImpl();
        const Document::ID pdf = content->getPdfFileID();
        m_kernel.fileServer().hold(pdf, m_kernel.storedBytes(pdf));
        // Its creation is still queued, which keeps the PDF from a plain cleaning: it goes regardless.
        content->cleanFiles(CQ::DocumentContentImpl::CleanPdf | CQ::DocumentContentImpl::CleanDespiteErrors);
        return content->isPdfLocal() ? nullptr : document;
    }

private slots:
    void initTestCase()
    {
        m_kernel.start();
        QVERIFY(!Rig::failed());
        m_template = storedDocument("Form", Document::StateTemplate);
        QVERIFY(m_template);
        for (const char* name : {"One", "Two", "Three"}) {
            m_drafts.push_back(storedDocument(name, Document::StateDraft));
            QVERIFY(m_drafts.back());
        }
    }

    void cleanupTestCase()
    {
        m_drafts.clear();
        m_template.reset();
        m_kernel.stop();
    }

    // A copy posted before detach() never reaches the handler; attached again, an event broadcast on the
    // handler's own thread is handled later, not inside the broadcast; a file event is not relayed.
    void relayDropsAfterDetach()
    {
        QObject target;
        int handled = 0;
        const auto broadcaster = std::make_shared<CQ::BroadcasterImpl>();
        KernelEventRelay relay(&target, {CQ::EventKind::DocumentDownloaded, CQ::EventKind::FileDownloaded},
                               [&handled](const CQ::Event&) { ++handled; });
        const Document::ID id = Document::ID::generate();

        QCOMPARE(relay.attach(broadcaster), CQ::Result::Ok);
        broadcaster->broadcast(documentEvent(CQ::EventKind::DocumentDownloaded, id));
        relay.detach();
        QVERIFY(!relay.attached());
        QCoreApplication::processEvents();
        QCOMPARE(handled, 0);

        QCOMPARE(relay.attach(broadcaster), CQ::Result::Ok);
        broadcaster->broadcast(documentEvent(CQ::EventKind::DocumentDownloaded, id));
        QCOMPARE(handled, 0);
        QCoreApplication::processEvents();
        QCOMPARE(handled, 1);

        broadcaster->broadcast(CQ::FileEventImpl({0, CQ::EventKind::FileDownloaded}, id, id));
        QCoreApplication::processEvents();
        QCOMPARE(handled, 1);
    }

    void events_data()
    {
        QTest::addColumn<EventCase>("scenario");
        QTest::addColumn<bool>("byPump");
        QTest::addColumn<bool>("onGuiThread");
        for (const bool byPump : {false, true}) {
            for (const bool onGuiThread : {false, true}) {
                const QByteArray where = QByteArray(byPump ? "pump" : "manager") +
                                         (onGuiThread ? ", GUI thread" : ", other thread");
                QTest::newRow("DocumentAdded draft, " + where)
                    << EventCase::DraftAdded << byPump << onGuiThread;
                QTest::newRow("DocumentRemoved, " + where) << EventCase::Removed << byPump << onGuiThread;
            }
        }
        QTest::newRow("DocumentAdded template, manager, other thread")
            << EventCase::TemplateAdded << false << false;
        QTest::newRow("DocumentRenamed, pump, other thread") << EventCase::Renamed << true << false;
    }

    // One event on the documents screen: a template's DocumentAdded adds no row, a draft's DocumentAdded puts
    // its row back at its place, DocumentRemoved drops the row but leaves the document to the kernel,
    // DocumentRenamed announces the name alone.
    void events()
    {
        QFETCH(EventCase, scenario);
        QFETCH(bool, byPump);
        QFETCH(bool, onGuiThread);

        DocumentsController controller;
        DocumentItemModel& model = *controller.itemModel();
        controller.onOpenedDocumentsScreen();
        QVERIFY(controller.listening());
        QVERIFY(CQ::Test::settle(controller));
        const IDs all = rowsOf(controller);
        const Document::ID middle = m_drafts[1]->getID();
        QVERIFY(std::count(all.begin(), all.end(), middle) == 1);
        QVERIFY(std::count(all.begin(), all.end(), m_template->getID()) == 0);

        switch (scenario) {
        case EventCase::TemplateAdded: {
            const std::uint64_t asked = controller.queriesAsked();
            broadcast(documentEvent(CQ::EventKind::DocumentAdded, m_template->getID()), byPump, onGuiThread);
            QVERIFY(CQ::Test::settle(controller));
            QCOMPARE(controller.queriesAsked(), asked + 1);
            QCOMPARE(rowsOf(controller), all);
            break;
        }
        case EventCase::DraftAdded: {
            model.removeDocument(middle);
            QCOMPARE(model.count(), static_cast<int>(all.size()) - 1);
            broadcast(documentEvent(CQ::EventKind::DocumentAdded, middle), byPump, onGuiThread);
            QVERIFY(CQ::Test::settle(controller));
            QCOMPARE(rowsOf(controller), all);
            break;
        }
        case EventCase::Removed: {
            broadcast(CQ::DocumentRemoveEventImpl({0, CQ::EventKind::DocumentRemoved}, middle, "Two", {}, {}),
                      byPump, onGuiThread);
            QVERIFY(CQ::Test::settle(controller));
            IDs expected = all;
            expected.erase(std::find(expected.begin(), expected.end(), middle));
            QCOMPARE(rowsOf(controller), expected);
            std::shared_ptr<Document> still;
            QCOMPARE(CQ::DocumentManager::getInstance()->getDocument(middle, still), CQ::Result::Ok);
            break;
        }
        case EventCase::Renamed: {
            const QModelIndex index = model.index(model.getDocumentIndex(middle), 0);
            (void)model.data(index, DocumentItemModel::NameRole);
            CQ_TRY_COMPARE(model.data(index, DocumentItemModel::NameRole).toString(), QStringLiteral("Two"));
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            broadcast(documentEvent(CQ::EventKind::DocumentRenamed, middle), byPump, onGuiThread);
            CQ_TRY_COMPARE(changed.count(), 1);
            QVERIFY(CQ::Test::settle(controller));
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).toModelIndex(), index);
            QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{DocumentItemModel::NameRole});
            break;
        }
        }
    }

    // A burst of 1,000 list-wide changes from another thread makes a few queries, not one each, and the rows
    // end as the query answers after the burst (a document stored meanwhile shows).
    void burstOfNinety()
    {
        DocumentsController controller;
        controller.onOpenedDocumentsScreen();
        QVERIFY(CQ::Test::settle(controller));
        const std::uint64_t asked = controller.queriesAsked();
        const std::uint64_t run = controller.worker().queriesRun();
        QVERIFY(storedDocument("Arrived quietly", Document::StateDraft));

        std::thread([id = m_drafts[0]->getID()] {
            const CQ::DocumentEventImpl event = documentEvent(CQ::EventKind::DocumentStateChanged, id);
            for (int i = 0; i < 1000; ++i)
                CQ::DocumentManagerImpl::getInstance()->broadcast(event);
        }).join();
        QVERIFY(CQ::Test::settle(controller));

        QVERIFY2(controller.queriesAsked() - asked <= 10,
                 QByteArray::number(static_cast<qulonglong>(controller.queriesAsked() - asked)));
        QVERIFY(controller.worker().queriesRun() - run <= 10);
        IDs expected;
        KernelDocumentRowSource source;
        QCOMPARE(source.find(DocumentListQuery{}, expected), CQ::Result::Ok);
        QCOMPARE(rowsOf(controller), expected);
    }

    // Content ready (DocumentDownloaded) broadcast on the GUI thread itself for a document waiting to be
    // opened: the editor opens once, after the broadcast has returned (handled inside it, closing the screen
    // would unregister under the broadcaster's lock).
    void contentReadyOnGuiThread()
    {
        const auto document = remoteDraft();
        QVERIFY(document);
        const Document::ID id = document->getID();
        DocumentsController controller;
        controller.onOpenedDocumentsScreen();
        QVERIFY(CQ::Test::settle(controller));
        QSignalSpy editors(&controller, &DocumentsController::showDocumentEditor);

        controller.fetchDocument(id, DocumentsController::Open);
        QVERIFY(controller.hasFetchingAction(id));
        {
            Watchdog guard(std::chrono::seconds(10));
            CQ::DocumentManagerImpl::getInstance()->broadcast(
                documentEvent(CQ::EventKind::DocumentDownloaded, id));
        }
        CQ_TRY_COMPARE(editors.count(), 1);
        QCOMPARE(editors.at(0).at(0).value<Document::ID>(), id);
        QVERIFY(!controller.listening());
        // The download itself ends too; its answer and its own DocumentDownloaded open nothing more.
        CQ_TRY_VERIFY(document->getContent()->isPdfLocal());
        controller.shutdown();
        QCoreApplication::processEvents();
        QCOMPARE(editors.count(), 1);
    }

    void serverValuesRefreshPreview_data()
    {
        QTest::addColumn<bool>("screenShown");
        QTest::newRow("screen shown") << true;
        QTest::newRow("screen closed (the editor open, another page shown)") << false;
    }

    // Values from the server (FieldChanged brought by the event pump) in a document the user authored whose
    // content is here: it gets a new preview, whether the documents screen is shown or not, so its card
    // shows the values when the screen shows it.
    void serverValuesRefreshPreview()
    {
        QFETCH(bool, screenShown);
        const auto document = Rig::newDraft();
        QVERIFY(document);
        const Document::ID id = document->getID();
        const CQ::Object::ID before = document->getPreviewFileID();
        DocumentsController controller;
        controller.onOpenedDocumentsScreen();
        QVERIFY(CQ::Test::settle(controller));
        if (!screenShown)
            controller.onClosedDocumentsScreen();

        broadcast(CQ::DocumentAnnotationEventImpl({0, CQ::EventKind::FieldChanged}, id,
                                                  CQ::Object::ID::generate(),
                                                  CQ::DocumentParticipant::ID::fromUser(Rig::UserID + 1)),
                  true, false);
        CQ_TRY_VERIFY(document->getPreviewFileID() != before);
        controller.shutdown();
    }

    void opening_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<int>("editors");
        QTest::addColumn<int>("internetErrors");
        QTest::newRow("local") << true << false << false << 1 << 0;
        QTest::newRow("not local, online") << false << true << false << 1 << 0;
        QTest::newRow("not local, online, screen closed before the content came")
            << false << true << true << 0 << 0;
        QTest::newRow("not local, offline") << false << false << false << 0 << 1;
    }

    // Opening from the list: local content opens the editor at once; otherwise, online, only once the
    // download has brought the content (and not when the screen closed meanwhile); offline, the internet
    // error.
    void opening()
    {
        QFETCH(bool, local);
        QFETCH(bool, online);
        QFETCH(bool, closeFirst);
        QFETCH(int, editors);
        QFETCH(int, internetErrors);

        const auto document = local ? Rig::newDraft() : remoteDraft();
        QVERIFY(document);
        const Document::ID id = document->getID();
        DocumentsController controller;
        controller.setOnlineCheck([online] { return online; });
        controller.onOpenedDocumentsScreen();
        QVERIFY(CQ::Test::settle(controller));
        QSignalSpy editorSpy(&controller, &DocumentsController::showDocumentEditor);
        QSignalSpy errorSpy(&controller, &DocumentsController::showInternetError);
        bool localAtEditor = false;
        connect(&controller, &DocumentsController::showDocumentEditor, &controller,
                [&] { localAtEditor = document->getContent()->isPdfLocal(); });

        const bool downloads = !local && online;
        const std::size_t before = m_kernel.peer().requestCount();
        if (downloads)
            m_kernel.peer().holdReplies();
        controller.onOpenDocument(id);
        QVERIFY(CQ::Test::settle(controller));
        QCOMPARE(controller.hasFetchingAction(id), downloads);
        if (downloads) {
            QVERIFY(m_kernel.peer().waitForRequests(before + 1));
            QCOMPARE(editorSpy.count(), 0);
            if (closeFirst)
                controller.onClosedDocumentsScreen();
            m_kernel.peer().releaseReplies();
            CQ_TRY_VERIFY(document->getContent()->isPdfLocal());
            CQ_TRY_COMPARE(editorSpy.count(), editors);
            CQ_TRY_VERIFY(!controller.hasFetchingAction(id));
        }
        controller.shutdown();
        QCoreApplication::processEvents();
        QCOMPARE(editorSpy.count(), editors);
        QCOMPARE(errorSpy.count(), internetErrors);
        if (editors > 0)
            QVERIFY(localAtEditor);
    }
};

CQ_SHELL_TEST_MAIN(DocumentEventsTest)

#include "DocumentEventsTest.moc"
