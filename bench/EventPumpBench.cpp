// Time to deliver locally recorded events through the event pump, beside
// the storage work alone. A pump round records N contacts-saved events of
// one contact each (ProtoEventer::queueContactsSaved) and ends when the
// loopback protocol peer has taken every contacts update, answered 200, and
// the pump has removed every row again: its store stage writes the rows
// that arrived while it was busy in one transaction, its push stage sends
// them one by one and deletes the delivered ones, again together while more
// wait. A raw round
// makes the same N rows with EventsStorage::addEvent and removes each with
// removeEvent, one transaction apiece, in a database file of its own under
// the same SQLCipher key. Rounds alternate pump and raw, so that load from
// elsewhere on the machine hits both alike; each row of the table gives the
// median times and the median of the rounds' pump/raw ratios, with the
// processor time the whole process (pump, peer and all) spent per event in
// each kind of round, which load from elsewhere moves far less.
//
// Both run twice: with the data folders on a disk-backed file system, where
// every commit waits for the disk, and on a memory file system, where the
// exchanges with the peer weigh more. A second table splits the costs per
// event: an insert, a delete and a contacts update through the protocol
// kernel alone, then the pump's store stage alone (timed while the peer
// holds its replies back) and its push stage alone (timed from their
// release until the table is empty). A third tells when the peer took the
// requests of a pump round, which shows how far storing and pushing
// overlap. A round ends when the session reports that the pump ran out of
// work (kind 4); nothing wakes the benchmark per request.
//
// Usage: event_pump_bench [events, default 500] [rounds, default 5]
//                         [disk folder, default /var/tmp]
//                         [memory folder, default /dev/shm]

#include "BenchSupport.h"
#include "foundation/Listener.h"
#include "foundation/Result.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "records/KernelEvents.h"
#include "session/SessionConfig.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using CQ::Bench::Clock;
using CQ::Bench::FileSystem;
using CQ::Bench::median;
using CQ::Bench::RoundTimes;
using CQ::Bench::secondsOf;
using CQ::Test::ProtocolPeer;

constexpr std::int32_t kContactsSaved = 15;
constexpr int kOk = 200;
// Events of the round before the measured ones, so that connections and
// caches are warm.
constexpr int kWarmUpEvents = 20;
// Generous: a round on a slow disk may take many seconds.
constexpr std::chrono::seconds kRoundDeadline{120};

struct Options
{
    int events = 500;
    int rounds = 5;
    CQ::Bench::StorageFolders folders;
};

Options optionsOf(int argc, char** argv)
{
    Options options;
    if (argc > 1)
        options.events = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        options.rounds = std::max(1, std::atoi(argv[2]));
    options.folders = CQ::Bench::storageFolders(argc, argv, 3);
    return options;
}

// The n-th contact: a user of its own, so every row differs.
CQ::ContactInfo contactOf(int n)
{
    const std::string number = std::to_string(n);
    return CQ::ContactInfo(CQ::DocumentParticipant::ID::fromUser(1000 + n), 0, "First" + number,
                           "Last" + number, "Firm", "person" + number + "@example.com", "",
                           CQ::ContactInfo::AccountRegistered);
}

// When the peer took the contacts updates: its handler notes the time of
// each one (on the peer's thread, without waking anybody).
class ArrivalLog
{
public:
    // Answers every contacts update with 200 and notes its arrival.
    ProtocolPeer::Handler handler()
    {
        return [this](const ProtocolPeer::Request& request) {
            {
                const std::lock_guard lock(m_mutex);
                m_arrivals.push_back(Clock::now());
            }
            ProtocolPeer::Response reply = ProtocolPeer::replyTo(request, kOk);
            reply.mutable_contacts_update()->set_error_code(0);
            return ProtocolPeer::Action::send(reply);
        };
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_arrivals.clear();
    }

    // Seconds from `start` until the arrival at each of kArrivalShares of
    // the arrivals so far (the first one for 0).
    std::vector<double> sharesSince(Clock::time_point start) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<double> seconds;
        if (m_arrivals.empty())
            return seconds;
        for (const double share : kArrivalShares) {
            const auto last = static_cast<double>(m_arrivals.size() - 1);
            const auto at = m_arrivals[static_cast<std::size_t>(share * last)];
            seconds.push_back(std::chrono::duration<double>(at - start).count());
        }
        return seconds;
    }

    static constexpr double kArrivalShares[] = {0, 0.1, 0.5, 0.9, 1};

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
};

// Wakes waitUntil() whenever the session reports that the pump ran out of
// work (kind 4); the pump reports it after its task count fell to 0.
class IdleListener : public CQ::Listener
{
public:
    std::vector<int> kinds() const override { return {CQ::EventKind::SyncFinished}; }
    void onEvent(const CQ::Event&) override
    {
        {
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    }

    // Waits until `condition` holds, checking it again at every report;
    // false when `timeout` passed first.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, condition);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// What one file system gave.
struct Outcome
{
    std::string label;
    FileSystem fileSystem;
    std::string base;
    double target = 0;
    RoundTimes times;
    // Medians of the process's processor seconds per event in the pump and
    // the raw rounds.
    double pumpCpu = 0;
    double rawCpu = 0;
    // Medians per event, in seconds.
    double insert = 0;
    double remove = 0;
    double push = 0;
    double pumpStore = 0;
    double pumpPush = 0;
    // Medians over the pump rounds: seconds from the round's first call
    // until the peer took the requests at ArrivalLog::kArrivalShares.
    std::vector<double> arrivals;
    // TLS connections the peer accepted during the alternating rounds.
    std::size_t connections = 0;
};

// The pump and the raw storage work on one file system: the session's data
// folder and a folder for the raw file, both in a fresh folder under `base`.
class FileSystemRun
{
public:
    FileSystemRun(CQ::Test::KernelSessionFixture& kernel, ArrivalLog& arrivals, const std::string& base,
                  const std::string& key)
        : m_kernel(kernel)
        , m_arrivals(arrivals)
        , m_folder(base)
    {
        if (!m_folder.valid())
            throw std::runtime_error("can't make a folder under " + base);
        for (const std::string& folder : {m_folder / "data", m_folder / "raw"}) {
            if (::mkdir(folder.c_str(), 0700) != 0)
                throw std::runtime_error("can't make " + folder);
        }
        CQ::SessionConfig config = kernel.config();
        config.dataFolder = m_folder / "data";
        config.storageKey = key;
        (void)CQ::SessionImpl::getInstance()->init(config);
        kernel.openStorage(key);
        m_events = CQ::Storage::getInstance()->eventsStorage();
        if (!m_events)
            throw std::runtime_error("the events storage is not open");
        m_raw = std::make_unique<CQ::EventsStorage>(m_folder / "raw" + "/e", key);
        m_pump->reset();
        if (CQ::SessionImpl::getInstance()->addListener(m_idle) != CQ::Result::Ok)
            throw std::runtime_error("can't listen to the session");
    }

    ~FileSystemRun()
    {
        (void)CQ::SessionImpl::getInstance()->removeListener(m_idle);
        m_pump->reset();
        m_raw.reset();
        m_events.reset();
        CQ::Storage::getInstance()->close();
        (void)CQ::SessionImpl::getInstance()->init(m_kernel.config());
    }

    FileSystemRun(const FileSystemRun&) = delete;
    FileSystemRun& operator=(const FileSystemRun&) = delete;

    const std::string& folder() const { return m_folder.path(); }

    // Seconds to deliver `events` contacts-saved events through the pump,
    // until the table is empty; negative when they were not all delivered.
    // Notes when the peer took the requests.
    double pumpRound(int events)
    {
        peer().clearReceived();
        m_arrivals.clear();
        const double cpu = CQ::Bench::processorSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i)
            m_pump->queueContactsSaved({contactOf(i)});
        if (!drained(events))
            return -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m_pumpCpu.push_back((CQ::Bench::processorSeconds() - cpu) / events);
        m_roundArrivals.push_back(m_arrivals.sharesSince(start));
        return seconds;
    }

    // Medians of the processor seconds per event of the pump rounds and
    // of the raw rounds since the last call.
    std::pair<double, double> takeCpu()
    {
        const std::pair<double, double> medians{median(m_pumpCpu), median(m_rawCpu)};
        m_pumpCpu.clear();
        m_rawCpu.clear();
        return medians;
    }

    // Medians of the arrival shares over the pump rounds since the last
    // call.
    std::vector<double> takeArrivals()
    {
        std::vector<double> medians;
        for (std::size_t share = 0; share < std::size(ArrivalLog::kArrivalShares); ++share) {
            std::vector<double> values;
            for (const std::vector<double>& round : m_roundArrivals)
                values.push_back(round.at(share));
            medians.push_back(median(values));
        }
        m_roundArrivals.clear();
        return medians;
    }

    // Seconds to insert and delete the same rows, one transaction each;
    // negative on a failure.
    double rawRound(int events)
    {
        const double cpu = CQ::Bench::processorSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i) {
            const CQ::ContactEventImpl event({0, kContactsSaved}, {contactOf(i)});
            const std::int64_t row = m_raw->addEvent(event);
            if (row <= 0 || m_raw->removeEvent(row) != CQ::Result::Ok)
                return -1;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m_rawCpu.push_back((CQ::Bench::processorSeconds() - cpu) / events);
        return seconds;
    }

    // Checks once that the pump sends what the raw rounds store: one
    // contacts update per event, in order, each with its own contact.
    void checkDelivery()
    {
        if (pumpRound(kWarmUpEvents) <= 0)
            throw std::runtime_error("the pump did not deliver the warm-up events");
        const std::vector<ProtocolPeer::Received> received = peer().received();
        if (received.size() != static_cast<std::size_t>(kWarmUpEvents))
            throw std::runtime_error("the peer took another number of requests than events were recorded");
        for (int i = 0; i < kWarmUpEvents; ++i) {
            const ProtocolPeer::Received& request = received[static_cast<std::size_t>(i)];
            if (!request.parsed || request.request.message_type() != corequill::CQ_CONTACTS_UPDATE ||
                CQ::contactsFromJson(request.request.contacts_update().contacts()) !=
                    std::vector<CQ::ContactInfo>{contactOf(i)})
                throw std::runtime_error("the pump sent other requests than the recorded contacts updates");
        }
        if (rawRound(kWarmUpEvents) <= 0)
            throw std::runtime_error("the raw warm-up failed");
        peer().clearReceived();
        m_roundArrivals.clear();
        (void)takeCpu();
    }

    // The costs split up, each median of `rounds`, per event.
    void breakDown(int events, int rounds, Outcome& outcome)
    {
        std::vector<double> inserts, removes, pushes, stores, pumpPushes;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::int64_t> rows;
            inserts.push_back(secondsOf("insert", [&] {
                for (int i = 0; i < events; ++i) {
                    rows.push_back(
                        m_raw->addEvent(CQ::ContactEventImpl({0, kContactsSaved}, {contactOf(i)})));
                    if (rows.back() <= 0)
                        return false;
                }
                return true;
            }));
            removes.push_back(secondsOf("delete", [&] {
                return std::all_of(rows.begin(), rows.end(), [&](std::int64_t row) {
                    return m_raw->removeEvent(row) == CQ::Result::Ok;
                });
            }));

            const auto protoKernel = CQ::ProtoKernel::getInstance();
            pushes.push_back(secondsOf("contacts update", [&] {
                for (int i = 0; i < events; ++i) {
                    if (protoKernel->updateContacts({contactOf(i)}) != kOk)
                        return false;
                }
                return true;
            }));
            peer().clearReceived();

            // The store stage alone: the first push waits for its answer
            // while the other rows are stored.
            peer().holdReplies();
            const auto start = Clock::now();
            for (int i = 0; i < events; ++i)
                m_pump->queueContactsSaved({contactOf(i)});
            const bool stored = allStored(events);
            const auto released = Clock::now();
            peer().releaseReplies();
            if (!stored || !drained(events))
                throw std::runtime_error("the pump did not store or deliver the events");
            stores.push_back(std::chrono::duration<double>(released - start).count());
            pumpPushes.push_back(std::chrono::duration<double>(Clock::now() - released).count());
            peer().clearReceived();
        }
        outcome.insert = median(inserts) / events;
        outcome.remove = median(removes) / events;
        outcome.push = median(pushes) / events;
        outcome.pumpStore = median(stores) / events;
        outcome.pumpPush = median(pumpPushes) / events;
    }

private:
    ProtocolPeer& peer() { return m_kernel.peer(); }

    // Waits until the pump has no work left, then checks that the peer took
    // `events` requests and the table is empty; false when not, or after
    // the deadline. It sleeps until the session reports the end of the
    // pump's work: waking on every request instead would put a wake-up on
    // the peer's path to every answer.
    bool drained(int events)
    {
        if (!m_idle->waitUntil([this] { return m_pump->outgoingTaskCount() == 0; }, kRoundDeadline))
            return false;
        return peer().requestCount() == static_cast<std::size_t>(events) && m_events->count() == 0;
    }

    // Waits until the table holds `events` rows; false after the deadline.
    // Counting takes the storage mutex the store stage needs, so it looks
    // only every tenth of a millisecond.
    bool allStored(int events)
    {
        const auto deadline = Clock::now() + kRoundDeadline;
        while (m_events->count() < events) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    CQ::Test::KernelSessionFixture& m_kernel;
    ArrivalLog& m_arrivals;
    std::vector<std::vector<double>> m_roundArrivals;
    std::vector<double> m_pumpCpu;
    std::vector<double> m_rawCpu;
    CQ::Test::TempFolder m_folder;
    std::shared_ptr<CQ::ProtoEventer> m_pump = CQ::ProtoEventer::getInstance();
    std::shared_ptr<CQ::EventsStorage> m_events;
    std::unique_ptr<CQ::EventsStorage> m_raw;
    std::shared_ptr<IdleListener> m_idle = std::make_shared<IdleListener>();
};

Outcome measureOn(CQ::Test::KernelSessionFixture& kernel, ArrivalLog& arrivals, const Options& options,
                  const std::string& label, const std::string& base, double target)
{
    Outcome outcome;
    outcome.label = label;
    outcome.target = target;
    FileSystemRun run(kernel, arrivals, base, CQ::Test::rawStorageKey());
    outcome.base = base;
    outcome.fileSystem = CQ::Bench::fileSystemOf(run.folder());
    run.checkDelivery();
    const std::size_t accepted = kernel.peer().server().connectionsAccepted();
    outcome.times = CQ::Bench::alternateRounds(
        options.rounds, [&] { return run.pumpRound(options.events); },
        [&] { return run.rawRound(options.events); });
    outcome.arrivals = run.takeArrivals();
    std::tie(outcome.pumpCpu, outcome.rawCpu) = run.takeCpu();
    outcome.connections = kernel.peer().server().connectionsAccepted() - accepted;
    run.breakDown(options.events, options.rounds, outcome);
    return outcome;
}

int run(const Options& options)
{
    CQ::Test::KernelSessionFixture::Options fixtureOptions;
    // The store-stage split holds the first push's answer back for as long
    // as storing takes.
    fixtureOptions.stepTimeout = kRoundDeadline;
    CQ::Test::KernelSessionFixture kernel(fixtureOptions);
    ArrivalLog arrivals;
    kernel.peer().setHandler(corequill::CQ_CONTACTS_UPDATE, arrivals.handler());

    std::vector<Outcome> outcomes;
    outcomes.push_back(
        measureOn(kernel, arrivals, options, "disk", CQ::Bench::diskFolder(options.folders.disk), 1.2));
    outcomes.push_back(measureOn(kernel, arrivals, options, "memory", options.folders.memory, 1.5));

    std::printf("\n%d contacts-saved events of one contact each, pump (stored, pushed, removed)\n"
                "beside raw insert+delete pairs of the same rows; median of %d alternating rounds\n\n",
                options.events, options.rounds);
    std::printf("%-8s %-10s %-18s %10s %10s %7s %7s %5s %13s %13s\n", "where", "fs", "base", "pump ms",
                "raw ms", "ratio", "target", "met", "pump cpu us/e", "raw cpu us/e");
    bool allMet = true;
    for (const Outcome& o : outcomes) {
        const bool expected = o.fileSystem.inMemory == (o.label == "memory");
        const bool met = o.times.ratio <= o.target;
        allMet = allMet && met;
        std::printf("%-8s %-10s %-18s %10.1f %10.1f %6.2fx %6.2fx %5s %13.1f %13.1f%s\n", o.label.c_str(),
                    o.fileSystem.name.c_str(), o.base.c_str(), 1e3 * o.times.first, 1e3 * o.times.second,
                    o.times.ratio, o.target, met ? "yes" : "NO", 1e6 * o.pumpCpu, 1e6 * o.rawCpu,
                    expected ? "" : "  (not the kind of file system asked for)");
    }

    std::printf("\nper event, us (medians): insert, delete and contacts update alone;\n"
                "the pump's store stage with replies held, then its push stage\n\n");
    std::printf("%-8s %9s %9s %9s %11s %11s\n", "where", "insert", "delete", "update", "pump store",
                "pump push");
    for (const Outcome& o : outcomes) {
        std::printf("%-8s %9.1f %9.1f %9.1f %11.1f %11.1f\n", o.label.c_str(), 1e6 * o.insert, 1e6 * o.remove,
                    1e6 * o.push, 1e6 * o.pumpStore, 1e6 * o.pumpPush);
    }

    std::printf("\nms from a pump round's first call until the peer took its first request,\n"
                "and 10 %%, 50 %%, 90 %% and all of them (medians); connections the peer\n"
                "accepted during the alternating rounds\n\n");
    std::printf("%-8s %9s %9s %9s %9s %9s %12s\n", "where", "first", "10 %", "50 %", "90 %", "all",
                "connections");
    for (const Outcome& o : outcomes) {
        std::printf("%-8s", o.label.c_str());
        for (const double seconds : o.arrivals)
            std::printf(" %9.1f", 1e3 * seconds);
        std::printf(" %12zu\n", o.connections);
    }
    std::printf("\ntargets %s\n", allMet ? "met" : "missed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = optionsOf(argc, argv);
    return CQ::Bench::runReporting([&] { return run(options); });
}
