// The cloud upload's document fetcher over a real signed-in storage (user 42): one outcome per wait,
// whichever broadcaster delivers the content events, and content that is here already.
#include "Cloud/DocumentFetcher.h"

#include "../shell/ShellTestMain.h"
#include "KernelRig.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/PDF.h"
#include "protocol/ProtoConversions.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/HttpTestMessage.h"
#include "support/QtWaits.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace {

using CQ::Document;
using Rig = CQ::Test::KernelRig;

// Broadcasts `kind` for `id` on another thread, through the manager and, when asked, the event pump too.
void broadcast(int kind, const Document::ID& id, bool byPumpToo = false)
{
    std::thread([kind, id, byPumpToo] {
        const CQ::DocumentEventImpl event({0, kind}, id, {});
        if (byPumpToo)
            Rig::pump()->broadcast(event);
        CQ::DocumentManagerImpl::getInstance()->broadcast(event);
    }).join();
}

// Keeps downloads from ending by themselves: the download address the protocol peer gives points at this
// storage, which sends half of a gated file and then nothing until the client gives up (a minute) or is
// cancelled. Content events of a gated document then come only from the test.
class DownloadGate
{
public:
    [[nodiscard]] bool start(Rig& kernel)
    {
        if (!m_storage.start())
            return false;
        kernel.peer().setHandler(corequill::CQ_FILE_DOWNLOAD,
                                 [base = m_storage.url("")](const CQ::Test::ProtocolPeer::Request& request) {
                                     auto reply = CQ::Test::ProtocolPeer::replyTo(request);
                                     auto* entry = reply.mutable_file_download()->add_files();
                                     *entry->mutable_file_id() = request.file_download().files(0).file_id();
                                     entry->set_error_code(200);
                                     entry->set_download_url(base + CQ::Test::FileServer::storedPath(
                                                                        CQ::idFromProto(entry->file_id())));
                                     return CQ::Test::ProtocolPeer::Action::send(reply);
                                 });
        return true;
    }

    // A document whose PDF only the server has, its download held here.
    [[nodiscard]] std::shared_ptr<CQ::DocumentImpl> gatedDocument(Rig& kernel)
    {
        const auto document = Rig::newDraft();
        if (!document)
            return nullptr;
        const auto content = document->getContentImpl();
        const Document::ID pdf = content->getPdfFileID();
        const std::string bytes = kernel.storedBytes(pdf);
        kernel.fileServer().hold(pdf, bytes);
        m_storage.setHandler(CQ::Test::FileServer::storedPath(pdf),
                             [bytes](const CQ::Test::HttpTestRequest&) {
                                 CQ::Test::HttpTestResponse response;
                                 response.body = bytes;
                                 response.ending = CQ::Test::HttpTestResponse::Ending::Hold;
                                 response.bodyBytesSent = bytes.size() / 2;
                                 return response;
                             });
        // Its creation is still queued, which keeps the PDF from a plain cleaning: it goes regardless.
        content->cleanFiles(CQ::DocumentContentImpl::CleanPdf | CQ::DocumentContentImpl::CleanDespiteErrors);
        return content->isPdfLocal() ? nullptr : document;
    }

private:
    CQ::Test::FileStoragePeer m_storage;
};

// Ends a held download and waits until its transfer has stopped.
bool release(const std::shared_ptr<CQ::DocumentImpl>& document)
{
    document->cancelContentTransfer();
    return CQ::Test::waitFor(
        [&document] { return (document->getContentState() & CQ::DocumentContent::TransferRunning) == 0; });
}

enum class Target
{
    Awaited,
    Other,
};

} // namespace

Q_DECLARE_METATYPE(Target)

class DocumentFetcherTest final : public QObject
{
    Q_OBJECT

    CQ::Test::KernelRig m_kernel;
    DownloadGate m_gate;

private slots:
    void initTestCase()
    {
        m_kernel.start();
        QVERIFY(!CQ::Test::KernelRig::failed());
        QVERIFY(m_gate.start(m_kernel));
    }
    void cleanupTestCase() { m_kernel.stop(); }

    void events_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Target>("target");
        QTest::addColumn<bool>("byBoth");
        QTest::addColumn<int>("fetched");
        QTest::addColumn<int>("failed");
        QTest::newRow("DocumentDownloadProgress: progress only")
            << int{CQ::EventKind::DocumentDownloadProgress} << Target::Awaited << false << 0 << 0;
        QTest::newRow("DocumentDownloaded by both broadcasters: one signal")
            << int{CQ::EventKind::DocumentDownloaded} << Target::Awaited << true << 1 << 0;
        QTest::newRow("DocumentDownloadFinished: failed")
            << int{CQ::EventKind::DocumentDownloadFinished} << Target::Awaited << false << 0 << 1;
        QTest::newRow("DocumentDownloaded of another document")
            << int{CQ::EventKind::DocumentDownloaded} << Target::Other << true << 0 << 0;
    }

    // One content event while the download is held: DocumentDownloaded or DocumentDownloadFinished of the
    // awaited document is its one outcome, however many broadcasters deliver it, and the registration goes
    // afterwards; progress and other documents' events leave the wait as it is.
    void events()
    {
        QFETCH(int, kind);
        QFETCH(Target, target);
        QFETCH(bool, byBoth);
        QFETCH(int, fetched);
        QFETCH(int, failed);
        const auto document = m_gate.gatedDocument(m_kernel);
        QVERIFY(document);
        const Document::ID id = document->getID();
        auto fetcher = DocumentFetcher::create();
        QSignalSpy fetchedSpy(fetcher.get(), &DocumentFetcher::documentFetched);
        QSignalSpy failedSpy(fetcher.get(), &DocumentFetcher::documentFetchFailed);

        fetcher->fetchDocument(id);
        QVERIFY(fetcher->listening());
        QCOMPARE(fetcher->awaited(), id);
        broadcast(kind, target == Target::Awaited ? id : Document::ID::generate(), byBoth);
        CQ_TRY_COMPARE(fetchedSpy.count() + failedSpy.count(), fetched + failed);
        fetcher->waitForTasks();
        QCoreApplication::processEvents();

        QCOMPARE(fetchedSpy.count(), fetched);
        QCOMPARE(failedSpy.count(), failed);
        const bool ended = fetched + failed > 0;
        QCOMPARE(fetcher->listening(), !ended);
        QCOMPARE(fetcher->awaited(), ended ? Document::ID() : id);
        fetcher.reset();
        QVERIFY(release(document));
    }

    // Content that is local already: one documentFetched(), never from inside fetchDocument(), and no
    // registration left.
    void localContent()
    {
        const auto document = Rig::newDraft();
        QVERIFY(document && document->getContent()->isPdfLocal());
        auto fetcher = DocumentFetcher::create();
        QSignalSpy fetchedSpy(fetcher.get(), &DocumentFetcher::documentFetched);
        QSignalSpy failedSpy(fetcher.get(), &DocumentFetcher::documentFetchFailed);

        fetcher->fetchDocument(document->getID());
        QCOMPARE(fetchedSpy.count(), 0);
        CQ_TRY_COMPARE(fetchedSpy.count(), 1);
        fetcher->waitForTasks();
        QCoreApplication::processEvents();
        QCOMPARE(fetchedSpy.count(), 1);
        QCOMPARE(failedSpy.count(), 0);
        QVERIFY(!fetcher->listening());
    }

    // A document the manager does not hand out cannot be downloaded: documentFetchFailed() once.
    void cannotStart()
    {
        auto fetcher = DocumentFetcher::create();
        QSignalSpy fetchedSpy(fetcher.get(), &DocumentFetcher::documentFetched);
        QSignalSpy failedSpy(fetcher.get(), &DocumentFetcher::documentFetchFailed);

        fetcher->fetchDocument(Document::ID::generate());
        CQ_TRY_COMPARE(failedSpy.count(), 1);
        fetcher->waitForTasks();
        QCoreApplication::processEvents();
        QCOMPARE(failedSpy.count(), 1);
        QCOMPARE(fetchedSpy.count(), 0);
    }

    // The first wait fails and a second one starts before the first wait's removal runs (the pool is
    // held): that removal leaves the second wait registered, and the second document's DocumentDownloaded
    // arrives.
    void newerWaitKeepsRegistration()
    {
        const auto first = m_gate.gatedDocument(m_kernel);
        const auto second = m_gate.gatedDocument(m_kernel);
        QVERIFY(first && second);
        auto fetcher = DocumentFetcher::create();
        QSignalSpy fetchedSpy(fetcher.get(), &DocumentFetcher::documentFetched);
        QSignalSpy failedSpy(fetcher.get(), &DocumentFetcher::documentFetchFailed);
        fetcher->fetchDocument(first->getID());
        fetcher->waitForTasks();

        // One pool thread, taken by a task that waits: what the fetcher starts now waits behind it.
        QThreadPool* const pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        std::promise<void> entered;
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        pool->start([&entered, opened] {
            entered.set_value();
            (void)opened.wait_for(CQ::Test::scaled(CQ::Test::kWait));
        });
        auto restore = qScopeGuard([&] {
            open.set_value();
            pool->waitForDone(CQ::Test::waitMs());
            pool->setMaxThreadCount(threads);
        });
        QVERIFY(entered.get_future().wait_for(CQ::Test::scaled(CQ::Test::kWait)) ==
                std::future_status::ready);

        broadcast(CQ::EventKind::DocumentDownloadFinished, first->getID());
        CQ_TRY_COMPARE(failedSpy.count(), 1);
        fetcher->fetchDocument(second->getID());
        restore.dismiss();
        open.set_value();
        fetcher->waitForTasks();
        pool->setMaxThreadCount(threads);

        QVERIFY(fetcher->listening());
        broadcast(CQ::EventKind::DocumentDownloaded, second->getID());
        CQ_TRY_COMPARE(fetchedSpy.count(), 1);
        QCOMPARE(failedSpy.count(), 1);
        fetcher.reset();
        QVERIFY(release(first));
        QVERIFY(release(second));
    }
};

CQ_SHELL_TEST_MAIN(DocumentFetcherTest)
#include "DocumentFetcherTest.moc"
