// The add-templates dialog's controller over a real signed-in storage (user 42): which documents it offers,
// how a batch of template creations reports, and the events it follows while the dialog is open.
#include "Lists/AddTemplatesController.h"

#include "../shell/ShellTestMain.h"
#include "ControllerSettle.h"
#include "Creation/CreateDocumentTask.h"
#include "KernelRig.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/PDF.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "support/DocumentFixture.h"
#include "support/QtWaits.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

namespace {

using CQ::Document;
using Rig = CQ::Test::KernelRig;

// In milliseconds. It bounds the waits for "finish" and for running creations to reach zero, and,
// scaled, how long a held creation may wait on its latch.
constexpr int Timeout = 30000;

// A draft named `name` with its PDF stored locally, made by the document manager.
Document::ID newDraft(const std::string& name)
{
    // A failed creation and a failed rename both give a default ID, so callers check the result
    // with isZero() before using it.
    const auto document = Rig::newDraft();
    return document && document->changeName(name) == CQ::Result::Ok ? document->getID() : Document::ID();
}

// A document of the user in `state`, written through the cache (no event).
bool store(const std::string& name, Document::State state)
{
    const auto document = CQ::Test::newDocumentBy(Rig::UserID);
    if (!document)
        return false;
    document->setName(name);
    document->setState(state);
    // Order matters here: name and state are set first, and the && keeps a document whose keys
    // failed to sync from being stored at all.
    return document->syncEncryptionKeys() &&
           CQ::DocumentManagerImpl::getInstance()->markDirty(document) == CQ::Result::Ok;
}

void broadcastFromAnotherThread(const CQ::Event& event)
{
    // Joining at once keeps the captured reference valid for the thread's whole life and means
    // broadcast() has returned before the test goes on. Work it queued for the test's own thread
    // may still be pending.
    std::thread([&event] { CQ::DocumentManagerImpl::getInstance()->broadcast(event); }).join();
}

} // namespace

// Runs each test against one kernel that is started once and shared, while every test builds its
// own controller. Stored documents therefore pile up from test to test, so checks look rows up by
// ID or filter them by name instead of relying on the total row count. Tests drive the controller
// as the dialog would: open, settle, act on the model, close. They then compare recorded signals
// or counters.
class AddTemplatesControllerTest final : public QObject
{
    Q_OBJECT

    CQ::Test::KernelRig m_kernel;

private slots:
    void initTestCase()
    {
        m_kernel.start();
        // A failure here makes QtTest skip the test functions, so none runs without a started
        // kernel.
        QVERIFY(!CQ::Test::KernelRig::failed());
    }
    void cleanupTestCase() { m_kernel.stop(); }

    // No test leaves a creation behind for the next one.
    void cleanup() { CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout); }

    void batch_data()
    {
        QTest::addColumn<QStringList>("sources"); // "good": a local draft; "bad": removed before the batch
        QTest::addColumn<bool>("holdAfterFirst"); // later creations deliver only after the first error
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two good") << QStringList{"good", "good"} << false
                                  << QStringList{"ok", "ok", "finish"};
        QTest::newRow("one bad") << QStringList{"bad"} << false << QStringList{"error", "finish"};
        // The only row with differing results, so the only one whose order needs forcing: the good
        // creation is held until the error is heard, giving "error", "ok", "finish" each time.
        QTest::newRow("bad first of two")
            << QStringList{"bad", "good"} << true << QStringList{"error", "ok", "finish"};
        QTest::newRow("both bad") << QStringList{"bad", "bad"} << false
                                  << QStringList{"error", "error", "finish"};
    }

    // A batch from the selection announces each result, success or error, and finishes once, after the
    // last one, whatever the mix and order of results.
    void batch()
    {
        QFETCH(QStringList, sources);
        QFETCH(bool, holdAfterFirst);
        QFETCH(QStringList, expected);
        std::vector<Document::ID> ids;
        for (int i = 0; i < sources.size(); ++i) {
            ids.push_back(newDraft("Batch " + std::to_string(i)));
            QVERIFY(!ids.back().isZero());
        }
        AddTemplatesController controller;
        DocumentItemModel& model = *controller.itemModel();
        QStringList heard;
        connect(&controller, &AddTemplatesController::templateAddedSuccessfully, this,
                [&] { heard << "ok"; });
        connect(&controller, &AddTemplatesController::templateAddedWithError, this,
                [&] { heard << "error"; });
        connect(&controller, &AddTemplatesController::templatesAddingFinished, this,
                [&] { heard << "finish"; });

        // A one-shot latch. The shared future lets each held creation keep its own copy to wait
        // on.
        std::promise<void> firstError;
        std::shared_future<void> errorArrived = firstError.get_future().share();
        bool errorSeen = false;
        // Opens the latch when the function leaves without an error having been heard, as when a
        // check fails early, so a held creation is released. The errorSeen test matters because a
        // second set_value() on the promise would throw.
        auto openLatch = qScopeGuard([&] {
            if (!errorSeen)
                firstError.set_value();
        });
        // Connected after the recording slot. Qt calls slots in connection order, so "error" is
        // already in the list when the latch opens.
        connect(&controller, &AddTemplatesController::templateAddedWithError, this, [&] {
            if (!errorSeen) {
                errorSeen = true;
                firstError.set_value();
            }
        });
        int started = 0;
        controller.actionsManager().setTaskHook([&](CreateDocumentTask& task, ResultActionType) {
            // The counter moves only when holding is asked for: the first creation sees 0 and runs
            // freely, the second sees 1 and waits. The "bad first of two" row thus needs the hook
            // to meet the bad document first, since a held bad one would be waiting for its own
            // error.
            if (holdAfterFirst && started++ > 0)
                task.setBeforeDelivery([errorArrived] {
                    (void)errorArrived.wait_for(CQ::Test::scaled(std::chrono::milliseconds(Timeout)));
                });
        });

        controller.onOpenedAddTemplatesDialog();
        QVERIFY(CQ::Test::settle(controller));
        for (const Document::ID& id : ids) {
            const int row = model.getDocumentIndex(id);
            QVERIFY(row < model.count());
            model.selectDocument(row);
        }
        // Closing comes before the removals because a closed controller no longer follows document
        // events. The removed documents stay in the selection and the batch still tries them.
        controller.onClosedAddTemplatesDialog();
        for (int i = 0; i < sources.size(); ++i) {
            if (sources[i] == "bad")
                QCOMPARE(CQ::DocumentManager::getInstance()->removeDocument(ids[i]), CQ::Result::Ok);
        }

        controller.createTemplatesFromSelectedDocuments();
        // Read before the event loop turns again, so no result has been taken off yet and bad
        // sources count as well as good ones.
        QCOMPARE(controller.outstandingTemplates(), sources.size());
        CQ_TRY_VERIFY_WITH_TIMEOUT(heard.contains("finish"), Timeout);
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, Timeout);
        // Delivers anything still queued, so a second "finish" or a late result would end up in
        // the list and fail the exact comparison.
        QCoreApplication::processEvents();
        QCOMPARE(heard, expected);
        QCOMPARE(controller.outstandingTemplates(), 0);
    }

    // Opening the dialog again starts with nothing selected.
    void openClearsSelection()
    {
        QVERIFY(!newDraft("Selected once").isZero());
        AddTemplatesController controller;
        DocumentItemModel& model = *controller.itemModel();
        controller.onOpenedAddTemplatesDialog();
        QVERIFY(CQ::Test::settle(controller));
        QVERIFY(model.count() > 0);
        model.selectDocument(0);
        QCOMPARE(model.selectedItemsCount(), 1);
        controller.onClosedAddTemplatesDialog();
        controller.onOpenedAddTemplatesDialog();
        // Checked before settling: the opening call itself must clear the selection, not the list
        // that arrives later.
        QCOMPARE(model.selectedItemsCount(), 0);
        QVERIFY(CQ::Test::settle(controller));
    }

    void events_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("queries");
        QTest::newRow("DocumentRenamed: the row is read again")
            << int{CQ::EventKind::DocumentRenamed} << true << 1 << 0;
        QTest::newRow("DocumentAdded: the list is queried again")
            << int{CQ::EventKind::DocumentAdded} << true << 0 << 1;
        QTest::newRow("DocumentRenamed after the dialog closed: nothing")
            << int{CQ::EventKind::DocumentRenamed} << false << 0 << 0;
    }

    // While the dialog is open a document's change re-reads its row alone and an added document queries
    // the list again; once it is closed the events change nothing.
    void events()
    {
        QFETCH(int, kind);
        QFETCH(bool, open);
        QFETCH(int, reads);
        QFETCH(int, queries);
        const Document::ID id = newDraft("Watched");
        QVERIFY(!id.isZero());
        QVERIFY(Rig::drain()); // the draft's own events are over
        AddTemplatesController controller;
        DocumentItemModel& model = *controller.itemModel();
        controller.onOpenedAddTemplatesDialog();
        QVERIFY(controller.listening());
        QVERIFY(CQ::Test::settle(controller));
        const QModelIndex index = model.index(model.getDocumentIndex(id), 0);
        CQ_TRY_COMPARE(model.data(index, DocumentItemModel::NameRole).toString(), QStringLiteral("Watched"));
        // The name is polled because a row's data can arrive after the list does. Settling again
        // ends those reads, so they fall before the baselines taken below.
        QVERIFY(CQ::Test::settle(controller));
        if (!open) {
            controller.onClosedAddTemplatesDialog();
            QVERIFY(!controller.listening());
        }
        const std::uint64_t readsBefore = controller.worker().readBatchesRun();
        const std::uint64_t asked = controller.queriesAsked();

        broadcastFromAnotherThread(CQ::DocumentEventImpl({0, kind}, id, {}));
        // Waits only when a reaction is expected. The closed row expects 0 + 0, so there would be
        // nothing to wait for.
        if (reads + queries > 0)
            CQ_TRY_VERIFY(controller.worker().readBatchesRun() > readsBefore ||
                          controller.queriesAsked() > asked);
        // Lets an unwanted extra reaction happen before the counts are compared. The differences
        // must match exactly: a rename gives 1 read and 0 queries, so a needless query fails too.
        QCoreApplication::processEvents();
        QVERIFY(CQ::Test::settle(controller));
        QCOMPARE(controller.worker().readBatchesRun() - readsBefore, static_cast<std::uint64_t>(reads));
        QCOMPARE(controller.queriesAsked() - asked, static_cast<std::uint64_t>(queries));
    }

    // The dialog offers drafts, documents in signing, completed ones and those with a change waiting for
    // the server (a template's too); never templates, archived documents or folders.
    void listsOnlyCandidates()
    {
        const struct
        {
            const char* name;
            Document::State state;
            bool listed;
        } stored[] = {
            {"Cand draft", Document::StateDraft, true},
            {"Cand signing", Document::StateSigning, true},
            {"Cand completed", Document::StateCompleted, true},
            {"Cand pending form", Document::PendingFlag | Document::StateTemplate, true},
            {"Cand form", Document::StateTemplate, false},
            {"Cand archived", Document::StateArchived, false},
            {"Cand folder", Document::FolderFlag, false},
        };
        // Holds all seven names, listed or not, so that drafts left by other tests are ignored
        // while a wrongly offered document still shows up.
        std::set<QString> all;
        std::set<QString> expected;
        for (const auto& document : stored) {
            QVERIFY(store(document.name, document.state));
            all.insert(QString::fromUtf8(document.name));
            if (document.listed)
                expected.insert(QString::fromUtf8(document.name));
        }
        AddTemplatesController controller;
        controller.onOpenedAddTemplatesDialog();
        QVERIFY(CQ::Test::settle(controller));
        // Names are compared only once none of them is empty, as a row may appear before its name
        // has been read.
        CQ_TRY_VERIFY(!CQ::Test::rowNames(*controller.itemModel(), all).contains(QString()));
        const QStringList shown = CQ::Test::rowNames(*controller.itemModel(), all);
        QCOMPARE(std::set<QString>(shown.begin(), shown.end()), expected);
        // The set comparison hides repeats: a draft shown twice would still give the four expected
        // names, but five rows.
        QCOMPARE(shown.size(), static_cast<int>(expected.size()));
    }

    // Making the controller asks nothing, starts no thread and registers nowhere.
    void constructorQueriesNothing()
    {
        AddTemplatesController controller;
        // Gives work the constructor might have queued a chance to run, so the zeros below mean
        // more than "not yet".
        QCoreApplication::processEvents();
        QCOMPARE(controller.queriesAsked(), std::uint64_t{0});
        QCOMPARE(controller.worker().queriesRun(), std::uint64_t{0});
        QVERIFY(!controller.listening());
        QCOMPARE(controller.itemModel()->count(), 0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header; without it the class's meta-object code would be missing at link time.
CQ_SHELL_TEST_MAIN(AddTemplatesControllerTest)
#include "AddTemplatesControllerTest.moc"
