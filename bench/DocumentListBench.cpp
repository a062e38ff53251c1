// The document lists over 10,000 stored documents (or the number asked for) (every state, both
// signing filters), on a keyed documents file:
//
//   queries: for each screen, filter and search ("", "re", "%"), the time
//            from updateDocuments() to the rows applied in the model
//            (its reset on the GUI thread), beside the same rendered
//            statement run bare on a connection of its own to the same
//            file; medians over the rounds and their ratio (target 1.5x);
//   GUI:     the longest gap between ticks of a 1 ms timer on the GUI
//            thread while (a) ten letters are typed into the search 30 ms
//            apart, each asking the list again; (b) 1,000 kind-90 events
//            are broadcast from another thread; (c) every row is selected
//            with shift and the selection cleared, once per round; (d) all
//            roles of 40 rows are read until their values are there
//            (target 16 ms);
//   selection: the time of the shift-selection of all the rows and of
//            clearing it, each one call on the GUI thread, median and
//            longest over the rounds.
//
// Run from a build without sanitizers.
//
// The documents are first stored in batches of 500, as a first load does;
// the time per document stays the same for 10,000 as for 40,000 (each save
// deletes the document's earlier rows by their indexed document column).
//
// Usage: document_list_bench [rounds, default 5] [data folder base, default /dev/shm]
//                            [documents, default 10000]

#include "BenchGui.h"
#include "BenchSession.h"
#include "BenchSupport.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "Lists/KernelDocumentRowSource.h"
#include "Models/SearchStringProvider.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentWriteBatch.h"
#include "records/DocumentEvents.h"
#include "records/DocumentParticipantManagerData.h"
#include "storage/SQLRequest.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace {

using CQ::Bench::GapMeter;
using CQ::Bench::median;
using Request = CQ::SQLRequest<CQ::SelectDocuments>;
using PID = CQ::DocumentParticipant::ID;

constexpr std::int64_t kUserID = 42;
constexpr std::int64_t kOtherUser = 43;
constexpr int kDefaultDocuments = 10000;
// The number of documents stored (the command line's size option).
int documentCount = kDefaultDocuments;
constexpr int kBatch = 500;
constexpr double kQueryTarget = 1.5;
constexpr double kGapTargetMs = 16.0;
constexpr int kWaitMs = 60000;

const char* const kWords[] = {
    "Quarterly report", "Lease agreement", "Invoice", "Statement of work", "Offer letter", "Purchase order",
    "Release form",     "Tender",          "Memo",    "Contract",          "100% sure"};

/// What the search field would say.
class SearchText final : public SearchStringProvider
{
public:
    QString searchString() const override { return m_text; }
    void setSearchString(const QString& text) override { m_text = text; }

private:
    QString m_text;
};

CQ::DocumentParticipant participant(std::int64_t user, std::int32_t role, std::int32_t status)
{
    CQ::DocumentParticipant p;
    p.id = PID::fromUser(user);
    p.role = role;
    p.status = status;
    return p;
}

// Document `i`: one of ten kinds (drafts, waiting for the user, waiting for
// others, completed, archived, templates, drafts being sent), its own
// update time, a name from the word list.
void store(int i)
{
    const auto document = CQ::DocumentImpl::create({});
    if (!document)
        throw std::runtime_error("no document");
    CQ::DocumentParticipantManagerData people;
    CQ::Document::State state = 0;
    switch (i % 10) {
    case 1:
    case 2: // waiting for me: another's document, the user signs next
        state = 1;
        people.author = participant(kOtherUser, CQ::DocumentParticipant::RoleAuthor, 2);
        people.participants.push_back(participant(kUserID, CQ::DocumentParticipant::RoleSigner, 1));
        break;
    case 3: // waiting for others: the user's document, another signs
        state = 1;
        people.author = participant(kUserID, CQ::DocumentParticipant::RoleAuthor, 2);
        people.participants.push_back(participant(kOtherUser, CQ::DocumentParticipant::RoleSigner, 1));
        break;
    case 4:
        state = 2;
        break;
    case 5:
        state = 3;
        break;
    case 6:
        state = 5;
        break;
    case 7:
        state = 128;
        break;
    case 8:
        state = 129;
        break;
    default:
        break;
    }
    if (people.author.id.isNone())
        people.author = participant(kUserID, CQ::DocumentParticipant::RoleAuthor, 1);
    document->setAuthor(people.author);
    document->getParticipantManagerImpl()->setData(people);
    document->setName(std::string(kWords[static_cast<std::size_t>(i) % std::size(kWords)]) + " " +
                      std::to_string(i));
    document->setState(state);
    document->setUpdateDate(1700000000 + i);
    if (CQ::DocumentManagerImpl::getInstance()->markDirty(document) != CQ::Result::Ok)
        throw std::runtime_error("markDirty failed");
}

// Runs the GUI thread's events until `done`; throws after kWaitMs.
void runUntil(const std::function<bool()>& done, const char* what)
{
    CQ::Bench::runUntil(done, what, kWaitMs);
}

class Bench
{
public:
    Bench(CQ::Test::KernelSessionFixture& kernel, const std::string& base)
        : m_session(kernel, base, CQ::Test::rawStorageKey())
    {
        m_manager->reset();
        const auto start = std::chrono::steady_clock::now();
        for (int first = 0; first < documentCount; first += kBatch) {
            CQ::DocumentWriteBatch batch;
            for (int i = first; i < std::min(documentCount, first + kBatch); ++i)
                store(i);
            if (batch.flush() != CQ::Result::Ok)
                throw std::runtime_error("a batch was not written");
        }
        m_storing = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Reads load from the file, as after a start.
        m_manager->reset();
        m_raw = std::make_unique<CQ::Test::RawDatabase>(m_session.data() + "/db/d", m_session.key());
        m_controller = std::make_unique<DocumentsController>();
        m_controller->setSearchStringProvider(&m_search);
        QObject::connect(m_controller->itemModel(), &QAbstractItemModel::modelReset, [this] { ++m_resets; });
    }

    ~Bench()
    {
        m_controller.reset();
        m_raw.reset();
        m_manager->reset();
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    double storing() const { return m_storing; }

    struct QueryRow
    {
        std::string label;
        std::size_t rows = 0;
        double list = 0;
        double bare = 0;
        double ratio = 0;
    };

    QueryRow queries(int screen, int filter, const std::string& search, int rounds)
    {
        QueryRow row;
        row.label = std::string(screen == 0   ? "documents"
                                : screen == 1 ? "templates"
                                              : "archive") +
                    (screen == 0 ? std::string(filter == 0   ? "/all"
                                               : filter == 1 ? "/for me"
                                                             : "/for others")
                                 : std::string()) +
                    " \"" + search + "\"";
        toScreen(screen, filter, search.c_str());

        const std::string sql = Request::render("SELECT documentID FROM Documents",
                                                KernelDocumentRowSource::request({screen, filter, search}));
        std::vector<double> lists, bares, ratios;
        for (int round = 0; round < rounds; ++round) {
            lists.push_back(applyOnce());
            const auto start = CQ::Bench::Clock::now();
            const std::vector<std::string> ids = m_raw->column(sql, "");
            bares.push_back(std::chrono::duration<double>(CQ::Bench::Clock::now() - start).count());
            ratios.push_back(lists.back() / bares.back());
            row.rows = ids.size();
        }
        if (row.rows != static_cast<std::size_t>(m_controller->itemModel()->count()))
            throw std::runtime_error("the list and the bare statement disagree for " + row.label);
        row.list = median(lists);
        row.bare = median(bares);
        row.ratio = median(ratios);
        return row;
    }

    // (a) Ten letters typed 30 ms apart, each asking the list again.
    double typing()
    {
        toScreen(0, 0, "");
        const QString word = QStringLiteral("statements");
        GapMeter gaps;
        gaps.start();
        int typed = 0;
        QTimer typist;
        typist.setInterval(30);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            if (typed == word.size())
                return;
            ++typed;
            m_search.setSearchString(word.left(typed));
            m_controller->updateDocuments();
        });
        typist.start();
        runUntil([&] { return typed == word.size(); }, "typing");
        typist.stop();
        settleLive();
        return gaps.stop();
    }

    // (b) 1,000 kind-90 events from another thread while the screen listens.
    double burst()
    {
        toScreen(0, 0, "");
        m_controller->onOpenedDocumentsScreen();
        settle();
        const CQ::Document::ID id = m_controller->itemModel()->getDocumentId(0);
        GapMeter gaps;
        gaps.start();
        std::atomic<bool> sent{false};
        std::thread broadcaster([&] {
            const auto manager = CQ::DocumentManagerImpl::getInstance();
            for (int i = 0; i < 1000; ++i)
                manager->broadcast(CQ::DocumentEventImpl({0, 90}, id, PID::fromUser(kOtherUser)));
            sent = true;
        });
        runUntil([&] { return sent.load(); }, "the burst");
        broadcaster.join();
        settleLive();
        const double gap = gaps.stop();
        m_controller->onClosedDocumentsScreen();
        return gap;
    }

    // (c) Every row selected with shift, then none, `rounds` times; also each
    // call's own time (ms, one entry per round).
    double selection(int rounds, std::vector<double>& selectMs, std::vector<double>& clearMs)
    {
        toScreen(0, 0, "");
        DocumentItemModel* const model = m_controller->itemModel();
        GapMeter gaps;
        gaps.start();
        QElapsedTimer clock;
        for (int round = 0; round < rounds; ++round) {
            model->selectDocument(0);
            QCoreApplication::processEvents();
            clock.start();
            model->selectDocumentWithShift(model->count() - 1);
            selectMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (model->selectedItemsCount() != model->count())
                throw std::runtime_error("shift did not select every row");
            QCoreApplication::processEvents();
            clock.restart();
            model->deselectAllDocuments();
            clearMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (model->selectedItemsCount() != 0)
                throw std::runtime_error("the selection was not cleared");
            QCoreApplication::processEvents();
        }
        return gaps.stop();
    }

    // (d) All roles of 40 rows read on every 16 ms frame until their values are there.
    double roles()
    {
        toScreen(0, 0, "");
        m_manager->reset(); // not in the manager's cache: the reads load them
        DocumentItemModel* const model = m_controller->itemModel();
        const int rows = std::min(40, model->count());
        const auto allRead = [&] {
            for (int row = 0; row < rows; ++row) {
                const DocumentRow* const read = model->cachedRow(model->getDocumentId(row));
                if (!read || !read->valid)
                    return false;
            }
            return true;
        };
        const auto readAll = [&] {
            for (int row = 0; row < rows; ++row)
                for (int role = DocumentItemModel::NameRole; role <= DocumentItemModel::UseEnabledRole;
                     ++role)
                    (void)model->data(model->index(row, 0), role);
        };
        GapMeter gaps;
        gaps.start();
        readAll();
        QTimer frames;
        frames.setInterval(16);
        QObject::connect(&frames, &QTimer::timeout, readAll);
        frames.start();
        runUntil(allRead, "reading 40 rows");
        frames.stop();
        return gaps.stop();
    }

private:
    // One updateDocuments() until its rows are in the model: seconds.
    double applyOnce()
    {
        const int before = m_resets;
        const auto start = CQ::Bench::Clock::now();
        m_controller->updateDocuments();
        runUntil([&] { return m_resets > before; }, "the rows of a query");
        const double seconds = std::chrono::duration<double>(CQ::Bench::Clock::now() - start).count();
        settle();
        return seconds;
    }

    void toScreen(int screen, int filter, const char* search)
    {
        m_search.setSearchString(QString::fromUtf8(search));
        if (m_controller->documentsType() != screen)
            m_controller->setDocumentsType(screen);
        if (m_controller->filterBySigningState() != filter)
            m_controller->setFilterBySigningState(
                static_cast<DocumentsController::TLDocumentsFilterBySigningState>(filter));
        applyOnce();
    }

    // As settle(), with the event loop running throughout (never waits on
    // the worker), for the measured phases.
    void settleLive()
    {
        for (int pass = 0; pass < 2; ++pass) {
            runUntil([&] { return m_controller->worker().waitIdle(0); }, "the list's worker");
            QCoreApplication::processEvents();
        }
    }

    // The worker has nothing left and its answers have been delivered.
    void settle()
    {
        if (!m_controller->worker().waitIdle(kWaitMs))
            throw std::runtime_error("the list's worker did not finish");
        QCoreApplication::processEvents();
        if (!m_controller->worker().waitIdle(kWaitMs))
            throw std::runtime_error("the list's worker did not finish");
        QCoreApplication::processEvents();
    }

    CQ::Bench::BenchSession m_session;
    // Seconds to store every document.
    double m_storing = 0;
    std::shared_ptr<CQ::DocumentManagerImpl> m_manager = CQ::DocumentManagerImpl::getInstance();
    std::unique_ptr<CQ::Test::RawDatabase> m_raw;
    SearchText m_search;
    std::unique_ptr<DocumentsController> m_controller;
    int m_resets = 0;
};

int run(int rounds, const std::string& base)
{
    CQ::Test::KernelSessionFixture kernel;
    Bench bench(kernel, base);
    std::printf("\n%d documents, keyed storage under %s (%s); median of %d rounds\n", documentCount,
                base.c_str(), CQ::Bench::fileSystemOf(base).name.c_str(), rounds);
    std::printf("stored in batches of %d: %.2f s, %.1f us per document\n\n", kBatch, bench.storing(),
                1e6 * bench.storing() / documentCount);
    std::printf("%-30s %6s %9s %9s %8s %5s\n", "list, search", "rows", "list ms", "bare ms", "ratio", "met");
    bool allMet = true;
    for (const auto& [screen, filter] :
         std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}}) {
        for (const char* search : {"", "re", "%"}) {
            const auto row = bench.queries(screen, filter, search, rounds);
            const bool met = row.ratio <= kQueryTarget;
            allMet = allMet && met;
            std::printf("%-30s %6zu %9.2f %9.2f %7.2fx %5s\n", row.label.c_str(), row.rows, 1e3 * row.list,
                        1e3 * row.bare, row.ratio, met ? "yes" : "NO");
        }
    }

    std::printf("\nlongest gap between 1 ms ticks of the GUI thread (target %.0f ms)\n", kGapTargetMs);
    std::vector<double> selectMs;
    std::vector<double> clearMs;
    const struct
    {
        const char* what;
        double ms;
    } gaps[] = {{"typing 10 letters 30 ms apart", bench.typing()},
                {"1,000 kind-90 events", bench.burst()},
                {"shift-select all, clear", bench.selection(rounds, selectMs, clearMs)},
                {"all roles of 40 rows until read", bench.roles()}};
    for (const auto& gap : gaps) {
        const bool met = gap.ms <= kGapTargetMs;
        allMet = allMet && met;
        std::printf("%-34s %8.2f ms %5s\n", gap.what, gap.ms, met ? "yes" : "NO");
    }
    std::printf("\n%d rows selected with shift and cleared, each call on the GUI thread; %d rounds\n",
                documentCount, rounds);
    std::printf("%-34s %11s %11s\n", "", "median ms", "longest ms");
    std::printf("%-34s %11.2f %11.2f\n", "selectDocumentWithShift", median(selectMs),
                *std::max_element(selectMs.begin(), selectMs.end()));
    std::printf("%-34s %11.2f %11.2f\n", "deselectAllDocuments", median(clearMs),
                *std::max_element(clearMs.begin(), clearMs.end()));
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string base = argc > 2 ? argv[2] : "/dev/shm";
    if (argc > 3)
        documentCount = std::max(1, std::atoi(argv[3]));
    try {
        return run(rounds, base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "document_list_bench: %s\n", e.what());
        return 1;
    }
}
