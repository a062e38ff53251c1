// The render session and its worker on PDFs made at test time: request filtering, dropped images, stopping
// and shutting down.
#include "../shell/ShellTestMain.h"
#include "Editor/TLPageRenderSession.h"
#include "support/QtWaits.h"
#include "support/qtpdf/PdfFixtures.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

using namespace std::chrono_literals;

/// Holds the render of one (page, zoom) inside the worker's render hook:
/// the test learns when the render thread got there and lets it go on. A
/// zoom below 0 matches every zoom of the page.
class RenderGate
{
public:
    void watch(int page, double zoom, bool block, std::chrono::milliseconds hold = 30s)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_page = page;
        m_zoom = zoom;
        m_blocks = block;
        m_hold = hold;
    }

    void enter(int page, double zoom)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (page != m_page || (m_zoom >= 0 && zoom != m_zoom))
            return;
        m_entered = true;
        m_changed.notify_all();
        if (m_blocks) {
            m_holding = true;
            m_changed.wait_for(lock, CQ::Test::scaled(m_hold), [this] { return m_released; });
            m_holding = false;
        }
    }

    bool waitEntered(std::chrono::milliseconds deadline = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, CQ::Test::scaled(deadline), [this] { return m_entered; });
    }

    /// True while a render waits in enter() for release() (or its hold).
    bool holding()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_page = -1;
    double m_zoom = -1;
    bool m_blocks = false;
    std::chrono::milliseconds m_hold{0};
    bool m_entered = false;
    bool m_released = false;
    bool m_holding = false;
};

/// A session whose workers call the gate. The gate is released before the
/// session joins its threads, so a failed check never leaves one held.
struct GatedSession
{
    GatedSession()
    {
        session.setRenderHook([this](int page, double zoom) { gate.enter(page, zoom); });
    }
    ~GatedSession() { gate.release(); }

    RenderGate gate;
    TLPageRenderSession session;
};

/// setDocument(), then waits until the file has opened on the worker's thread.
bool openAndWait(TLPageRenderSession& session, const QString& path)
{
    QSignalSpy opened(&session, &TLPageRenderSession::documentOpened);
    return session.setDocument(path, {}) && CQ::Test::waitFor([&opened] { return opened.count() > 0; }) &&
           opened.at(0).at(0).toBool();
}

QList<QPair<int, double>> pagesOf(const QSignalSpy& spy)
{
    QList<QPair<int, double>> pages;
    for (const QList<QVariant>& args : spy)
        pages.append({args.at(0).toInt(), args.at(1).toDouble()});
    return pages;
}

/// What one worker emitted on its render thread: recorded there under a lock and read by the test
/// on its own thread (a QSignalSpy would be filled on the render thread unguarded). The record
/// outlives the connections' calls, which hold it too.
class WorkerRecord
{
public:
    explicit WorkerRecord(TLPageRenderWorker* worker)
    {
        const auto state = m_state;
        QObject::connect(
            worker, &TLPageRenderWorker::pageReady, &m_context,
            [state](int page, double zoom, const QImage&, quint64) {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->rendered.append({page, zoom});
            },
            Qt::DirectConnection);
        QObject::connect(
            worker, &TLPageRenderWorker::finished, &m_context,
            [state] {
                const std::lock_guard<std::mutex> lock(state->mutex);
                ++state->finished;
            },
            Qt::DirectConnection);
    }

    /// (page, zoom) of every pageReady, in order.
    QList<QPair<int, double>> rendered() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->rendered;
    }

    int finished() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->finished;
    }

private:
    struct State
    {
        std::mutex mutex;
        QList<QPair<int, double>> rendered;
        int finished = 0;
    };
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    QObject m_context;
};

} // namespace

class PageRenderSessionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_letter3;
    QString m_letter50;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_letter3 = m_folder.filePath("letter3.pdf");
        m_letter50 = m_folder.filePath("letter50.pdf");
        QVERIFY(CQ::Test::PdfFixtures::textPages(m_letter3, 3, QSizeF(612, 792)));
        QVERIFY(CQ::Test::PdfFixtures::textPages(m_letter50, 50, QSizeF(612, 792)));
    }

    void forwarding()
    {
        // While the worker is held on page 0, requests for page 3 reach it only at a zoom larger than the
        // largest forwarded since the last clear; the last pending zoom is the one rendered.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(0, -1, true);
        QVERIFY(openAndWait(session, m_letter50));
        QCOMPARE(session.pageCount(), 50);
        session.requestPage(0, 0.25);
        QVERIFY(gated.gate.waitEntered());
        const int base = session.worker()->requestsAdded();

        struct Step
        {
            int page;
            double zoom;
            bool clearFirst;
            int expectedAdded;
        };
        const Step steps[] = {
            {3, 0.25, false, 1}, {3, 0.25, false, 1}, {3, 1.0, false, 2},
            {3, 0.5, false, 2},  {3, 0.5, true, 3},
        };
        int index = 0;
        for (const Step& step : steps) {
            if (step.clearFirst)
                session.clearRequests();
            session.requestPage(step.page, step.zoom);
            QVERIFY2(session.worker()->requestsAdded() - base == step.expectedAdded,
                     qPrintable(QString("step %1").arg(index)));
            ++index;
        }

        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        gated.gate.release();
        CQ_TRY_VERIFY_WITH_TIMEOUT(pagesOf(ready).contains(qMakePair(3, 0.5)), 30000);
        QCOMPARE(pagesOf(ready).count(qMakePair(3, 1.0)), 0);
    }

    void pendingZoomReplaced()
    {
        // A page asked at 0.5 and then at 1.0 while the worker is busy renders once, at 1.0.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(0, 1.0, true);
        QVERIFY(session.setDocument(m_letter3, {}));
        const WorkerRecord rendered(session.worker());
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(0, 1.0);
        QVERIFY(gated.gate.waitEntered());
        session.requestPage(2, 0.5);
        session.requestPage(2, 1.0);
        gated.gate.release();
        CQ_TRY_VERIFY_WITH_TIMEOUT(pagesOf(ready).contains(qMakePair(2, 1.0)), 30000);
        session.requestPage(1, 1.0);
        CQ_TRY_VERIFY_WITH_TIMEOUT(pagesOf(ready).contains(qMakePair(1, 1.0)), 30000);

        int page2 = 0;
        for (const auto& entry : rendered.rendered()) {
            if (entry.first == 2) {
                ++page2;
                QCOMPARE(entry.second, 1.0);
            }
        }
        QCOMPARE(page2, 1);
        const QImage image = ready.at(pagesOf(ready).indexOf(qMakePair(2, 1.0))).at(2).value<QImage>();
        QCOMPARE(image.size(), QSize(612, 792));
    }

    void overtakenImageDropped()
    {
        // An image rendered at 0.25 while 1.0 was asked for meanwhile is dropped; the 1.0 one arrives.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(2, 0.25, true);
        QVERIFY(session.setDocument(m_letter3, {}));
        const WorkerRecord rendered(session.worker());
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(2, 0.25);
        QVERIFY(gated.gate.waitEntered());
        session.requestPage(2, 1.0);
        gated.gate.release();
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);

        const QList<QPair<int, double>> delivered{{2, 1.0}};
        QCOMPARE(pagesOf(ready), delivered);
        const QList<QPair<int, double>> renders{{2, 0.25}, {2, 1.0}};
        QCOMPARE(rendered.rendered(), renders);
    }

    void forgetPageAllowsRequestAgain()
    {
        // A rendered page asked again at its zoom is filtered; once forgotten (the editor dropped its image)
        // the same request is forwarded and renders again, while other pages keep their record.
        TLPageRenderSession session;
        QVERIFY(session.setDocument(m_letter3, {}));
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(0, 1.0);
        session.requestPage(1, 0.5);
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 30000);
        QCOMPARE(session.recordedZoom(0), 1.0);
        QCOMPARE(session.recordedZoom(2), 0.0);

        const int added = session.worker()->requestsAdded();
        session.requestPage(0, 1.0);
        QCOMPARE(session.worker()->requestsAdded(), added);

        session.forgetPage(0);
        QCOMPARE(session.recordedZoom(0), 0.0);
        QCOMPARE(session.recordedZoom(1), 0.5);
        session.requestPage(0, 1.0);
        QCOMPARE(session.worker()->requestsAdded(), added + 1);
        QCOMPARE(session.recordedZoom(0), 1.0);
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 30000);
        // The worker picks the first two in its own order; the third is the forgotten page again.
        QList<QPair<int, double>> delivered = pagesOf(ready);
        std::sort(delivered.begin(), delivered.begin() + 2);
        const QList<QPair<int, double>> want{{0, 1.0}, {1, 0.5}, {0, 1.0}};
        QCOMPARE(delivered, want);
    }

    void holdsTwentyPages()
    {
        // After 25 pages (asked from another thread) the worker keeps the 20 most recent page handles.
        TLPageRenderSession session;
        QVERIFY(session.setDocument(m_letter50, {}));
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        std::thread asker([&session] {
            for (int page = 0; page < 25; ++page)
                session.postPageRequest(page, 0.25);
        });
        asker.join();
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 25, 30000);
        QCOMPARE(session.worker()->livePageCount(), TLPageRenderWorker::MaxLivePages);
        for (const QList<QVariant>& args : ready)
            QCOMPARE(args.at(2).value<QImage>().size(), QSize(153, 198));
    }

    void stopMidRenderThenOtherDocument()
    {
        // stop() while a render is held: that render is never delivered, and another document opens and
        // renders at once, before the old render has ended.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(0, 1.0, true);
        QVERIFY(session.setDocument(m_letter50, {}));
        const QPointer<TLPageRenderWorker> first = session.worker();
        const WorkerRecord firstRecord(first.data());
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(0, 1.0);
        QVERIFY(gated.gate.waitEntered());

        session.stop();
        QVERIFY(session.worker() == nullptr);
        QVERIFY(openAndWait(session, m_letter3));
        QVERIFY(session.worker() != first.data());
        QCOMPARE(session.pageCount(), 3);
        session.requestPage(0, 0.25);
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.at(0).at(1).toDouble(), 0.25);

        gated.gate.release();
        CQ_TRY_VERIFY_WITH_TIMEOUT(first.isNull(), 30000);
        QCOMPARE(firstRecord.finished(), 1);
        QCOMPARE(firstRecord.rendered().size(), 0);
        QCOMPARE(ready.count(), 1);
    }

    void stoppedWorkersImageDropped()
    {
        // An image a worker emitted just before stop() (still queued) is dropped when it arrives after the
        // next document was set.
        TLPageRenderSession session;
        QVERIFY(session.setDocument(m_letter50, {}));
        std::mutex mutex;
        std::condition_variable emitted;
        bool done = false;
        QObject context;
        connect(
            session.worker(), &TLPageRenderWorker::pageReady, &context,
            [&](int, double, const QImage&, quint64) {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
                emitted.notify_all();
            },
            Qt::DirectConnection);
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(1, 0.25);
        {
            // No events run here: the first worker's image stays queued.
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(emitted.wait_for(lock, CQ::Test::scaled(30s), [&] { return done; }));
        }
        QVERIFY(session.setDocument(m_letter3, {}));
        session.requestPage(0, 0.25);
        CQ_TRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCoreApplication::processEvents();
        const QList<QPair<int, double>> delivered{{0, 0.25}};
        QCOMPARE(pagesOf(ready), delivered);
    }

    void pageSizeFromImageHandler()
    {
        // An imageReady handler asks for a page size while the worker is inside its next render: the answer
        // comes while that render is still held, so it did not wait for it (a watchdog ends the process
        // when it never comes).
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(1, 2.0, true);
        QVERIFY(session.setDocument(m_letter50, {}));

        std::mutex mutex;
        std::condition_variable returned;
        bool handlerDone = false;
        bool testDone = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!returned.wait_for(lock, CQ::Test::scaled(60s), [&] { return handlerDone || testDone; })) {
                std::fputs("pageSize from an imageReady handler did not return\n", stderr);
                std::abort();
            }
        });

        bool entered = false;
        bool answered = false;
        bool heldMeanwhile = false;
        QSizeF size;
        connect(&session, &TLPageRenderSession::imageReady, this, [&](int page, double, const QImage&) {
            if (page != 0)
                return;
            // The worker's next render, asked for only now: its order of pending pages plays no part.
            session.requestPage(1, 2.0);
            entered = gated.gate.waitEntered();
            size = session.pageSize(49);
            heldMeanwhile = gated.gate.holding();
            answered = true;
            const std::lock_guard<std::mutex> lock(mutex);
            handlerDone = true;
            returned.notify_all();
        });
        session.requestPage(0, 0.25);
        const bool delivered = CQ::Test::waitFor([&] { return answered; }, 30000);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            testDone = true;
            returned.notify_all();
        }
        watchdog.join();
        gated.gate.release();
        disconnect(&session, &TLPageRenderSession::imageReady, this, nullptr);

        QVERIFY(delivered);
        QVERIFY(entered);
        QVERIFY2(heldMeanwhile, "pageSize() waited for the render");
        QCOMPARE(size, QSizeF(612, 792));
        QCOMPARE(session.pageSize(50), QSizeF(-1, -1));
    }

    void shutdownDuringRender()
    {
        // shutdown() while a render is held returns without waiting for it: the render still runs
        // on its worker, which keeps its document; once it ends nothing is delivered, the thread is
        // taken, and no document can be set meanwhile or afterwards.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(0, 2.0, true);
        QVERIFY(session.setDocument(m_letter3, {}));
        const QPointer<TLPageRenderWorker> worker = session.worker();
        const WorkerRecord record(worker.data());
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(0, 2.0);
        QVERIFY(gated.gate.waitEntered());

        session.shutdown();
        QVERIFY(gated.gate.holding());
        QVERIFY(session.worker() == nullptr);
        QVERIFY(!worker.isNull());
        QCOMPARE(worker->pageCount(), 3);
        QCOMPARE(session.renderThreads(), 1);
        QVERIFY(!session.setDocument(m_letter50, {}));

        gated.gate.release();
        CQ_TRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000);
        QCOMPARE(session.renderThreads(), 0);
        QCOMPARE(record.finished(), 1);
        QCOMPARE(record.rendered().size(), 0);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!session.setDocument(m_letter50, {}));
        QCOMPARE(session.pageCount(), 0);
    }

    void joinWaitsForTheRender()
    {
        // join() after a shutdown mid-render waits for the render and takes its thread and worker;
        // the image is never delivered.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(0, 1.0, true);
        QVERIFY(session.setDocument(m_letter3, {}));
        const QPointer<TLPageRenderWorker> worker = session.worker();
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        session.requestPage(0, 1.0);
        QVERIFY(gated.gate.waitEntered());
        session.shutdown();
        QCOMPARE(session.renderThreads(), 1);

        gated.gate.release();
        session.join();
        QVERIFY(worker.isNull());
        QCOMPARE(session.renderThreads(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 0);
    }

    void opensOffTheGuiThread()
    {
        // The file opens on the worker's thread: while the open is held there, setDocument() has
        // returned, the GUI thread runs its events, the session has no pages yet and a request
        // waits; once the open ends the session says so, has every size and renders the request.
        // The loader never ran on the GUI thread.
        GatedSession gated;
        TLPageRenderSession& session = gated.session;
        gated.gate.watch(-1, -1, true);
        const int guiOpens = QPdfium::guiThreadOpens();
        QSignalSpy opened(&session, &TLPageRenderSession::documentOpened);
        QSignalSpy ready(&session, &TLPageRenderSession::imageReady);
        QVERIFY(session.setDocument(m_letter50, {}));
        QVERIFY(gated.gate.waitEntered());

        bool eventRan = false;
        QTimer::singleShot(0, this, [&eventRan] { eventRan = true; });
        CQ_TRY_VERIFY(eventRan);
        QVERIFY(gated.gate.holding());
        QVERIFY(session.isOpening());
        QCOMPARE(opened.count(), 0);
        QCOMPARE(session.pageCount(), 0);
        QCOMPARE(session.pageSize(0), QSizeF(-1, -1));
        session.requestPage(2, 0.25);

        gated.gate.release();
        CQ_TRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
        QCOMPARE(opened.at(0).at(0).toBool(), true);
        QVERIFY(!session.isOpening());
        QCOMPARE(session.pageCount(), 50);
        QCOMPARE(session.pageSize(49), QSizeF(612, 792));
        CQ_TRY_VERIFY_WITH_TIMEOUT(pagesOf(ready).contains(qMakePair(2, 0.25)), 30000);
        QCOMPARE(QPdfium::guiThreadOpens(), guiOpens);
    }

    void openFailures()
    {
        // A file that does not open is told by documentOpened(false) and leaves no worker, no size
        // and no pages; no path gives none at once.
        TLPageRenderSession session;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PDF loading error \\(5\\): .*missing\\.pdf$"));
        QSignalSpy opened(&session, &TLPageRenderSession::documentOpened);
        QVERIFY(session.setDocument(m_folder.filePath("missing.pdf"), "not-logged"));
        CQ_TRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
        QCOMPARE(opened.at(0).at(0).toBool(), false);
        QVERIFY(session.worker() == nullptr);
        QVERIFY(!session.isOpening());
        QVERIFY(!session.setDocument({}, {}));
        QVERIFY(session.worker() == nullptr);
        QCOMPARE(session.pageCount(), 0);
        QCOMPARE(session.pageSize(0), QSizeF(-1, -1));
    }
};

CQ_SHELL_TEST_MAIN(PageRenderSessionTest)

#include "PageRenderSessionTest.moc"
