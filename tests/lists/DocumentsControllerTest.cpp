// The documents screens' controller over a real signed-in storage (user 42): which documents each screen,
// signing filter and search text lists, in update order; when it queries; what signing out leaves.
#include "Lists/DocumentsController.h"

#include "../shell/ShellTestMain.h"
#include "ControllerSettle.h"
#include "KernelRig.h"
#include "Models/SearchStringProvider.h"
#include "TableRowSource.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "records/DocumentParticipant.h"
#include "support/DocumentFixture.h"
#include "support/QtWaits.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

namespace {

using CQ::Document;
using CQ::DocumentParticipant;
using Rig = CQ::Test::KernelRig;

// Any id other than Rig::UserID does here: store() compares the author with Rig::UserID to decide
// whether user 42's record is the author's own or an added participant's.
constexpr std::int64_t OtherUser = 43;

// A search text held in memory. The controller is given a plain pointer to it, so the tests
// declare it before the controller: locals are destroyed in reverse order, and the provider then
// outlives its user.
class FixedSearch final : public SearchStringProvider
{
public:
    [[nodiscard]] QString searchString() const override { return m_text; }
    void setSearchString(const QString& text) override { m_text = text; }

private:
    QString m_text;
};

// One row of the table below; initTestCase() passes its fields to store() and adds the update time
// itself.
struct Stored
{
    const char* name;
    Document::State state;
    // A state, a flag, or flags combined with a state, as in PendingFlag | StateSigning for
    // "Sending".
    std::int64_t author;
    /// User 42's own participant record: its status as the author, or role and status as another's
    /// participant (0: none).
    std::int32_t myRole;
    // For user 42's own documents 0 leaves the author record as it was created; for another
    // author's it is used only when myRole is not 0.
    std::int32_t myStatus;
};

// Stored in this order with rising update times, so the lists show them newest first.
const Stored ScreenDocuments[] = {
    {"Draft", Document::StateDraft, Rig::UserID, 0, 0},
    {"Mine waiting", Document::StateSigning, Rig::UserID, DocumentParticipant::RoleAuthor,
     DocumentParticipant::StatusWaiting},
    {"Theirs waiting", Document::StateSigning, OtherUser, DocumentParticipant::RoleSigner,
     DocumentParticipant::StatusUnread},
    {"Completed", Document::StateCompleted, Rig::UserID, 0, 0},
    {"Sending", Document::PendingFlag | Document::StateSigning, Rig::UserID, 0, 0},
    {"Form", Document::StateTemplate, Rig::UserID, 0, 0},
    {"Old", Document::StateArchived, Rig::UserID, 0, 0},
    {"Folder", Document::FolderFlag, Rig::UserID, 0, 0},
    {"Pending folder", Document::PendingFlag | Document::FolderFlag, Rig::UserID, 0, 0},
};
// Names the search cases tell apart: an unescaped "%" or "_" would match them all, a quote would break the
// statement.
const char* const SearchNames[] = {"100% sure", "100 sure", "a_b", "axb", "O'Brien", "OBrien", "READY"};

// Creates one document and hands it to the document manager, returning false at the first step
// that fails. For a document of user 42 with a status, myRole is not read: "Mine waiting" names
// RoleAuthor, but only StatusWaiting is applied. A role without a status on an own document would
// take the second branch and add user 42 as a participant, so leave both 0 there.
bool store(const std::string& name, Document::State state, std::int64_t author, std::int64_t updateTime,
           std::int32_t myRole = 0, std::int32_t myStatus = 0)
{
    const auto document = CQ::Test::newDocumentBy(author);
    if (!document)
        return false;
    document->setName(name);
    document->setState(state);
    // Set explicitly because the expected lists depend on this order; documents stored in quick
    // succession could not be told apart reliably by the clock.
    document->setUpdateDate(updateTime);
    if (author == Rig::UserID && myStatus != 0) {
        // The author's own part, as after sending the document.
        DocumentParticipant me = document->getAuthor();
        me.status = myStatus;
        // The record was changed in a local copy, so it has to be set back for the document to get
        // the new status.
        document->setAuthor(me);
    } else if (myRole != 0) {
        // Another author's document lists user 42 only through this added participant; with myRole
        // 0 none is added.
        DocumentParticipant me;
        me.id = DocumentParticipant::ID::fromUser(Rig::UserID);
        me.role = myRole;
        me.status = myStatus;
        if (document->getParticipantManagerImpl()->addParticipant(me) != CQ::Result::Ok)
            return false;
    }
    // The && keeps a document whose key step failed from being marked dirty.
    return document->syncEncryptionKeys() &&
           CQ::DocumentManagerImpl::getInstance()->markDirty(document) == CQ::Result::Ok;
}

// Every debug-level message any thread prints while it lives, whatever the
// handler before it would have done with them.
class DebugLines
{
public:
    // The collected lines are static and shared by all instances, so they are emptied before the
    // handler goes in; otherwise a test would see lines of an earlier one.
    DebugLines()
    {
        {
            QMutexLocker lock(&mutex());
            taken().clear();
        }
        m_previous = qInstallMessageHandler(&DebugLines::take);
    }
    // Puts back the handler found at construction, so instances that overlap must end in the
    // reverse order of their creation.
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // printing.
    [[nodiscard]] static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return taken();
    }

private:
    // Static because Qt takes a plain function pointer as handler, which is also why the lines
    // cannot be members. It runs on the thread that prints, hence the lock. Nothing is passed on
    // to the previous handler, so warnings and other non-debug messages are dropped while an
    // instance lives.
    static void take(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg)
            return;
        QMutexLocker lock(&mutex());
        taken().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& taken()
    {
        static QStringList t;
        return t;
    }

    QtMessageHandler m_previous = nullptr;
};

// The names passed to rowNames() to limit a comparison to the screen documents. The search
// documents share the storage and are completed ones of user 42, so without this limit they would
// turn up in the "documents, all" case.
std::set<QString> screenNames()
{
    std::set<QString> all;
    for (const Stored& stored : ScreenDocuments)
        all.insert(QString::fromUtf8(stored.name));
    return all;
}

// A row for TableRowSource with a fresh id on each call, so rows stay distinct even under equal
// names.
DocumentRow tableRow(const char* name)
{
    DocumentRow row;
    row.id = Document::ID::generate();
    row.valid = true;
    row.name = QString::fromUtf8(name);
    return row;
}

} // namespace

class DocumentsControllerTest final : public QObject
{
    Q_OBJECT

    Rig m_kernel;

private slots:
    void initTestCase()
    {
        m_kernel.start();
        QVERIFY(!Rig::failed());
        // Incremented before each use: "Draft" gets 1'600'000'001, "Pending folder" 1'600'000'009,
        // and the search names follow from 1'600'000'010 to 1'600'000'016 for "READY". Reordering
        // either table changes the expected lists.
        std::int64_t updateTime = 1'600'000'000;
        for (const Stored& stored : ScreenDocuments)
            QVERIFY(store(stored.name, stored.state, stored.author, ++updateTime, stored.myRole,
                          stored.myStatus));
        for (const char* name : SearchNames)
            QVERIFY(store(name, Document::StateCompleted, Rig::UserID, ++updateTime));
    }

    void cleanupTestCase() { m_kernel.stop(); }

    // The numbers are the controller's own values for screen and filter, passed as int. Expected
    // names run from the last stored to the first.
    void screens_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("documents, all (no folder)")
            << 0 << 0 << QStringList{"Sending", "Completed", "Theirs waiting", "Mine waiting", "Draft"};
        QTest::newRow("documents, waiting for me") << 0 << 1 << QStringList{"Theirs waiting"};
        // "Sending" is also a signing document of user 42, but it carries PendingFlag and no
        // waiting status was stored for its author, and it is not expected here.
        QTest::newRow("documents, waiting for others") << 0 << 2 << QStringList{"Mine waiting"};
        QTest::newRow("templates") << 1 << 0 << QStringList{"Form"};
        QTest::newRow("templates, the filter ignored") << 1 << 1 << QStringList{"Form"};
        QTest::newRow("archive") << 2 << 0 << QStringList{"Old"};
    }

    // Each screen and signing filter lists its documents newest update first; folders (word 64 or 192) are
    // on no screen.
    void screens()
    {
        QFETCH(int, type);
        QFETCH(int, filter);
        QFETCH(QStringList, expected);
        DocumentsController controller;
        // A new controller starts on Documents and AllDocuments, so for 0 and 0 both setters do
        // nothing and the explicit updateDocuments() below is what asks for the list.
        controller.setFilterBySigningState(
            static_cast<DocumentsController::TLDocumentsFilterBySigningState>(filter));
        controller.setDocumentsType(type);
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        // Retried rather than compared once, because a row's values can arrive after the list
        // itself has settled.
        CQ_TRY_COMPARE(CQ::Test::rowNames(*controller.itemModel(), screenNames()), expected);
    }

    void searchIsLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("percent") << "%" << QStringList{"100% sure"};
        QTest::newRow("underscore") << "_" << QStringList{"a_b"};
        QTest::newRow("quote") << "'" << QStringList{"O'Brien"};
        // "READY" was stored last, then "100 sure" before it and "100% sure" first, which gives
        // this order. "O'Brien" and "OBrien" contain "r" and "e" but not side by side.
        QTest::newRow("letters, any case") << "re" << QStringList{"READY", "100 sure", "100% sure"};
    }

    // The search text selects names containing it literally, ASCII letters without regard to case.
    void searchIsLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        FixedSearch search;
        search.setSearchString(text);
        DocumentsController controller;
        controller.setSearchStringProvider(&search);
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        std::set<QString> among;
        for (const char* name : SearchNames)
            among.insert(QString::fromUtf8(name));
        CQ_TRY_COMPARE(CQ::Test::rowNames(*controller.itemModel(), among), expected);
    }

    // A list query with a search text prints no debug line under the logging rules a release run starts
    // with: neither the update nor the searched text.
    void queriesPrintNothingByDefault()
    {
        // Declared first, so it collects from before the controller exists until after it is
        // destroyed.
        DebugLines debug;
        FixedSearch search;
        search.setSearchString(QStringLiteral("private words"));
        DocumentsController controller;
        controller.setSearchStringProvider(&search);
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        // No stored name contains the text, so the list is empty. An empty model would match even
        // before the query ran, which is why settle() must come first.
        CQ_TRY_COMPARE(CQ::Test::rowNames(*controller.itemModel(), screenNames()), QStringList{});
        const QStringList lines = debug.lines();
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(QLatin1String("updateDocuments")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("Search documents for")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("private words")), qPrintable(line));
        }
    }

    // Setting the screen or the filter to its current value asks nothing and signals nothing; a new value
    // does.
    void equalTypeNoQuery()
    {
        DocumentsController controller;
        QSignalSpy typeSpy(&controller, &DocumentsController::documentsTypeChanged);
        QSignalSpy filterSpy(&controller, &DocumentsController::filterBySigningStateChanged);
        // Later counts are compared with this value, so the test does not depend on whether
        // construction itself asked something.
        const std::uint64_t asked = controller.queriesAsked();
        controller.setDocumentsType(DocumentsController::Documents);
        controller.setFilterBySigningState(DocumentsController::AllDocuments);
        QCOMPARE(controller.queriesAsked(), asked);
        // Counts cannot be negative, so a sum of 0 means neither signal was sent.
        QCOMPARE(typeSpy.count() + filterSpy.count(), 0);
        controller.setDocumentsType(DocumentsController::Archives);
        QCOMPARE(controller.queriesAsked(), asked + 1);
        QCOMPARE(typeSpy.count(), 1);
        QVERIFY(CQ::Test::settle(controller));
    }

    // A new signing filter queries once more, clears the selection and shows the filter's rows.
    void filterChangeRequeriesAndClears()
    {
        DocumentsController controller;
        DocumentItemModel& model = *controller.itemModel();
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        QVERIFY(model.count() >= 2);
        model.selectDocument(0);
        model.selectDocument(1);
        QCOMPARE(model.selectedItemsCount(), 2);
        // Created after the two selections, so that only the signal from the filter change is
        // counted.
        QSignalSpy counts(&model, &DocumentItemModel::selectedDocumentsCountChanged);
        const std::uint64_t asked = controller.queriesAsked();

        controller.setFilterBySigningState(DocumentsController::WaitingForMe);
        // These checks come before settle(): the query is counted and the selection cleared inside
        // the setter, without waiting for the answer. Two selected documents give one signal
        // carrying 0, not one signal each.
        QCOMPARE(controller.queriesAsked(), asked + 1);
        QCOMPARE(model.selectedItemsCount(), 0);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(counts.at(0).at(0).toInt(), 0);
        QVERIFY(CQ::Test::settle(controller));
        CQ_TRY_COMPARE(CQ::Test::rowNames(model, screenNames()), QStringList{"Theirs waiting"});
    }

    void signedOutEmpties_data()
    {
        QTest::addColumn<bool>("whileQueryWaits");
        QTest::newRow("signed out before asking") << false;
        QTest::newRow("signed out while the query waits") << true;
    }

    // Nobody signed in, whether seen before asking or answered by the query: no rows, cached values or
    // selection are left.
    void signedOutEmpties()
    {
        QFETCH(bool, whileQueryWaits);
        // A row source in place of the storage, whose signed-in state the test can switch at a
        // chosen moment.
        const auto table = std::make_shared<CQ::Test::TableRowSource>();
        table->setRows({tableRow("A"), tableRow("B"), tableRow("C")});
        DocumentsController controller(table);
        DocumentItemModel& model = *controller.itemModel();
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        QCOMPARE(model.count(), 3);
        // Kept now because the row is gone after signing out, while the cache is still looked up
        // by this id.
        const Document::ID first = model.getDocumentId(0);
        (void)model.data(model.index(0, 0), DocumentItemModel::NameRole);
        // Reading the name asks for the row's values, which arrive later. Without waiting for
        // them, the final cache check would pass without anything having been cached.
        CQ_TRY_VERIFY(model.cachedRow(first) != nullptr);
        model.selectDocument(0);

        if (whileQueryWaits) {
            // With the worker paused the query stays unanswered, so the sign-out falls between
            // asking and answering. Switching the state after resume() would let the query run
            // while still signed in.
            controller.worker().pause();
            controller.updateDocuments();
            table->setSignedIn(false);
            controller.worker().resume();
        } else {
            // Here the state changes first, so updateDocuments() already finds nobody signed in.
            table->setSignedIn(false);
            controller.updateDocuments();
        }
        QVERIFY(CQ::Test::settle(controller));
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.selectedItemsCount(), 0);
        QVERIFY(model.cachedRow(first) == nullptr);
    }
};

CQ_SHELL_TEST_MAIN(DocumentsControllerTest)

#include "DocumentsControllerTest.moc"
