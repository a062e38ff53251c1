// The documents list's model under the item model tester, fed by the documents controller's query.
#include "standins/DocumentItemModel.h"

#include "Main/SearchStringProvider.h"
#include "ShellTestMain.h"
#include "standins/DocumentsController.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QAbstractItemModelTester>
#include <QObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

namespace {

class FixedSearch : public SearchStringProvider
{
public:
    QString text;
    [[nodiscard]] QString searchString() const override { return text; }
    void setSearchString(const QString& value) override { text = value; }
};

std::vector<DocumentRow> rowsNamed(const QStringList& names)
{
    std::vector<DocumentRow> rows;
    std::uint32_t n = 0;
    for (const QString& name : names)
        rows.push_back({CQ::Document::ID(++n, 0, 0, 7), name});
    return rows;
}

// The rows the query answers per search text, the calls it got, and a gate
// that holds the query of one search text until the test opens it.
struct ScriptedQuery
{
    std::mutex mutex;
    std::map<std::string, QStringList> answers;
    std::vector<std::pair<int, std::string>> calls;
    std::string gatedSearch = "\x01";
    QSemaphore gate;
    std::atomic<bool> signedIn{true};

    DocumentsController::RowQuery query()
    {
        return [this](int type, const std::string& search, std::vector<DocumentRow>& rows) {
            if (search == gatedSearch && !gate.tryAcquire(1, 10000))
                return CQ::Result::Failed;
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(type, search);
            rows = rowsNamed(answers[search]);
            return CQ::Result::Ok;
        };
    }
    void answer(const std::string& search, const QStringList& names)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[search] = names;
    }
    std::size_t callCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

QStringList names(const QAbstractItemModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.data(model.index(row, 0), DocumentItemModel::NameRole).toString());
    return result;
}

} // namespace

class DocumentItemModelTest : public QObject
{
    Q_OBJECT

private:
    ScriptedQuery m_script;
    FixedSearch m_search;
    std::unique_ptr<DocumentsController> m_controller;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    QStringList m_resets; // the names after each model reset

    DocumentItemModel& model() { return *m_controller->itemModel(); }

private slots:
    void init()
    {
        m_script.answers.clear();
        m_script.calls.clear();
        m_script.signedIn = true;
        m_script.gatedSearch = "\x01";
        m_search.text.clear();
        m_resets.clear();
        m_controller = std::make_unique<DocumentsController>(m_script.query(),
                                                             [this] { return m_script.signedIn.load(); });
        m_controller->setSearchStringProvider(&m_search);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            &model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        connect(&model(), &QAbstractItemModel::modelReset, this,
                [this] { m_resets.append(names(model()).join(QLatin1Char('|'))); });
    }

    void cleanup()
    {
        m_script.gate.release(1);
        m_tester.reset();
        m_controller.reset();
        m_script.gate.acquire(m_script.gate.available());
    }

    // Loading three rows, reloading two, the same two again, then none: the
    // names read through role 257 "name", count follows, and an unchanged
    // answer resets nothing. The query gets the list's type and search text.
    void loadsReloadsAndEmpties()
    {
        QCOMPARE(model().roleNames(), (QHash<int, QByteArray>{{257, "name"}}));
        QSignalSpy counts(&model(), &DocumentItemModel::countChanged);
        m_search.text = QStringLiteral("report");
        m_controller->setDocumentsType(DocumentsController::Templates);
        m_controller->waitForQueries();

        const struct
        {
            QStringList answer;
            int resets;
            int countSignals;
        } steps[] = {
            {{"Lease", "Offer", "Invoice"}, 1, 1},
            {{"Lease", "Invoice"}, 2, 2},
            {{"Lease", "Invoice"}, 2, 2},
            {{}, 3, 3},
        };
        for (const auto& step : steps) {
            m_script.answer("report", step.answer);
            m_controller->updateDocuments();
            m_controller->waitForQueries();
            QCOMPARE(names(model()), step.answer);
            QCOMPARE(model().property("count").toInt(), step.answer.size());
            QCOMPARE(m_resets.size(), step.resets);
            QCOMPARE(counts.size(), step.countSignals);
        }
        QCOMPARE(m_script.calls.size(), std::size_t(5));
        for (const auto& call : m_script.calls)
            QVERIFY(call == std::make_pair(1, std::string("report")));
    }

    // A slow query is overtaken by a later request: its answer arrives but
    // is never shown; only the later list is.
    void newestRequestWins()
    {
        m_script.answer("slow", {"Stale"});
        m_script.answer("fast", {"Fresh", "Newer"});
        m_script.gatedSearch = "slow";
        m_search.text = QStringLiteral("slow");
        m_controller->updateDocuments();
        m_search.text = QStringLiteral("fast");
        m_controller->updateDocuments();

        m_script.gate.release(1);
        m_controller->waitForQueries();
        QCOMPARE(m_script.callCount(), std::size_t(2));
        QCOMPARE(m_resets, QStringList{QStringLiteral("Fresh|Newer")});
    }

    // Signing out empties the list at once without a query, and the answer
    // of a query still running from before arrives last and is dropped.
    void signedOutEmptiesWithoutQuery()
    {
        m_script.answer("", {"Lease"});
        m_controller->updateDocuments();
        m_controller->waitForQueries();
        QCOMPARE(names(model()), QStringList{QStringLiteral("Lease")});

        m_script.answer("slow", {"Stale"});
        m_script.gatedSearch = "slow";
        m_search.text = QStringLiteral("slow");
        m_controller->updateDocuments();
        m_script.signedIn = false;
        m_controller->updateDocuments();
        QCOMPARE(model().rowCount(), 0);

        m_script.gate.release(1);
        m_controller->waitForQueries();
        QCOMPARE(m_script.callCount(), std::size_t(2));
        QCOMPARE(model().rowCount(), 0);
        QCOMPARE(m_resets, (QStringList{QStringLiteral("Lease"), QString()}));
    }
};

CQ_SHELL_TEST_MAIN(DocumentItemModelTest)

#include "DocumentItemModelTest.moc"
