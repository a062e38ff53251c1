#include "documents/Annotation.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/TextAnnotation.h"
#include "records/AnnotationData.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/TestTime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::AnnotationStoreImpl;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::DocumentsStorage;
using CQ::Result;
using CQ::Test::DocumentFixture;
using Clock = std::chrono::steady_clock;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

// The operations each editor makes, and how long (scaled) the workload may
// take before the model counts as deadlocked.
constexpr int kEditorSteps = 150;
constexpr auto kGuard = std::chrono::seconds(60);

// Counts what one worker did: calls that gave an expected result, and the
// first unexpected result with the operation that gave it.
class Tally
{
public:
    // Counts `result` as done when `expected` holds it, else keeps it as a
    // failure.
    void check(const char* operation, Result result, std::initializer_list<Result> expected)
    {
        for (const Result allowed : expected) {
            if (result == allowed) {
                if (result == Result::Ok)
                    ++m_done;
                return;
            }
        }
        if (m_failure.empty())
            m_failure = std::string(operation) + " gave " + std::to_string(CQ::toInt(result));
        ++m_failures;
    }
    [[nodiscard]] long done() const { return m_done; }
    [[nodiscard]] long failures() const { return m_failures; }
    [[nodiscard]] const std::string& failure() const { return m_failure; }

private:
    long m_done = 0;
    long m_failures = 0;
    std::string m_failure;
};

// Runs each job on its own thread: the `counted` ones make their fixed
// number of steps; the others run until `stop` is set once the counted ones
// have ended, so they overlap them whatever the machine's speed. All end
// within the guard's deadline (scaled). A thread caught in a
// deadlock can be neither joined nor detached safely (it holds the model's
// locks and its stack refers to this frame), so on a time-out the guard
// prints which jobs are still running and ends the whole process with
// std::_Exit(1): the test binary fails with that message instead of hanging
// until the runner's own time-out.
void runGuarded(const std::vector<std::function<void(const std::atomic<bool>&)>>& jobs, std::size_t counted)
{
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<bool> done(jobs.size(), false);
    std::atomic<bool> stop{false};
    const auto allDone = [&] {
        for (const bool d : done) {
            if (!d)
                return false;
        }
        return true;
    };

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] {
            jobs[i](stop);
            const std::lock_guard lock(mutex);
            done[i] = true;
            finished.notify_all();
        });
    }
    const auto guard = Clock::now() + CQ::Test::scaled(kGuard);
    {
        std::unique_lock lock(mutex);
        const auto countedDone = [&] {
            return std::all_of(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(counted),
                               [](bool d) { return d; });
        };
        finished.wait_until(lock, guard, countedDone);
        stop = true;
        if (!finished.wait_until(lock, guard, allDone)) {
            std::string running;
            for (std::size_t i = 0; i < done.size(); ++i) {
                if (!done[i])
                    running += " " + std::to_string(i);
            }
            std::fprintf(stderr,
                         "FieldStressTest: jobs%s still running %lld s after the start; the document model "
                         "deadlocked. Ending the process (deadlocked threads cannot be joined).\n",
                         running.c_str(), static_cast<long long>(CQ::Test::scaled(kGuard).count() / 1000));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    for (std::thread& thread : threads)
        thread.join();
}

class FieldStressTest : public DocumentFixture
{};

TEST_F(FieldStressTest, EditingSavingAndRoleChangesTogetherNeitherDeadlockNorLoseChanges)
{
    // Two threads edit the text fields of one draft (create, text, rect,
    // delete, undo, redo), a third writes it with markDirty and saveAll and a
    // fourth switches a signer who owns fields between signer and observer,
    // until the editors have made their steps; all end within the guard, the last write holds the
    // final state, and the document loaded back equals the one in memory.
    const auto document = newDocument();
    ASSERT_TRUE(document);
    document->getContentImpl()->setPageCount(2);
    const auto store = document->getContentImpl()->getAnnotationStoreImpl();
    ASSERT_TRUE(store);
    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipant signer;
    signer.id = PID::fromUser(7);
    signer.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(participants->inviteParticipant(signer), Result::Ok);
    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->markDirty(document), Result::Ok);

    constexpr std::size_t kEditors = 2;
    constexpr std::size_t kTracked = 16;
    std::array<Tally, kEditors + 2> tallies;
    const PID me = PID::fromUser(UserID);

    const auto editor = [&](std::size_t index) {
        return [&, index](const std::atomic<bool>& /*stop*/) {
            Tally& tally = tallies[index];
            std::minstd_rand random(static_cast<std::uint32_t>(index + 1));
            std::vector<ID> mine; // fields this editor placed, some since deleted
            for (int step = 0; step < kEditorSteps; ++step) {
                const unsigned choice = random() % 8;
                const double at = static_cast<double>(random() % 100) / 100.0;
                if (mine.empty() || choice == 0) {
                    // Every fourth field is the signer's, which the role
                    // changes hand to nobody; this user's take text.
                    ID id;
                    const PID owner = random() % 4 == 0 ? signer.id : me;
                    tally.check("createAnnotation",
                                store->createAnnotation(AnnotationData::TypeText, random() % 2, owner,
                                                        {at, at, 0.1, 0.05}, id),
                                {Result::Ok});
                    // At most kTracked identifiers: a new one replaces an old
                    // one, whose field stays in the document.
                    if (mine.size() < kTracked)
                        mine.push_back(id);
                    else
                        mine[random() % mine.size()] = id;
                    continue;
                }
                const ID id = mine[random() % mine.size()];
                std::shared_ptr<CQ::Annotation> field;
                const bool present = store->getAnnotation(id, field) == Result::Ok;
                switch (choice) {
                case 1:
                case 2:
                    if (present) {
                        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
                        // Unavailable while the signer owns the field.
                        tally.check("setText",
                                    text ? text->setText("text " + std::to_string(random())) : Result::Failed,
                                    {Result::Ok, Result::Unavailable});
                    }
                    break;
                case 3:
                case 4:
                    if (present)
                        tally.check("setRect", field->setRect({at, 1.0 - at, 0.2, 0.1}), {Result::Ok});
                    break;
                case 5:
                    tally.check("deleteAnnotation", store->deleteAnnotation(id),
                                {Result::Ok, Result::Failed});
                    break;
                case 6:
                    tally.check("undo", store->undo(), {Result::Ok, Result::NothingToUndo});
                    break;
                default:
                    tally.check("redo", store->redo(), {Result::Ok, Result::NothingToUndo});
                    break;
                }
            }
        };
    };
    const auto saver = [&](const std::atomic<bool>& stop) {
        Tally& tally = tallies[kEditors];
        do {
            tally.check("markDirty", manager->markDirty(document), {Result::Ok});
            manager->cache().saveAll();
        } while (!stop.load());
    };
    const auto switcher = [&](const std::atomic<bool>& stop) {
        Tally& tally = tallies[kEditors + 1];
        DocumentParticipant record;
        tally.check("getParticipantInfo", participants->getParticipantInfo(signer.id, record), {Result::Ok});
        do {
            record.role = record.role == DocumentParticipant::RoleSigner ? DocumentParticipant::RoleObserver
                                                                         : DocumentParticipant::RoleSigner;
            tally.check("changeParticipant", participants->changeParticipant(record), {Result::Ok});
        } while (!stop.load());
    };
    runGuarded({editor(0), editor(1), saver, switcher}, kEditors);

    const char* const names[] = {"editor 1", "editor 2", "saver", "role switcher"};
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(tallies[i].failures(), 0) << "first: " << tallies[i].failure();
        EXPECT_GT(tallies[i].done(), 0); // each took part
    }

    DocumentsStorage::Records expected = document->records();
    expected.document.wrappedKey.clear(); // never stored
    // Every change wrote the document after it was made, so the last write
    // already holds the newest copy.
    const auto storage = CQ::Storage::getInstance()->documentsStorage();
    ASSERT_TRUE(storage);
    DocumentsStorage::Records stored;
    ASSERT_EQ(storage->loadDocument(document->getID(), stored), Result::Ok);
    EXPECT_EQ(stored, expected);

    ASSERT_EQ(manager->markDirty(document), Result::Ok);
    manager->reset();
    std::shared_ptr<DocumentImpl> loaded;
    ASSERT_EQ(manager->getDocumentImpl(document->getID(), loaded), Result::Ok);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded, document);
    EXPECT_EQ(loaded->records(), expected);
}

} // namespace
