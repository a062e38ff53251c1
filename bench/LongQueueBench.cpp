// A device back online after a long offline stretch: the time to push a
// queue of 500, 1,000, 2,000 and 4,000 rows to the development server on
// loopback, beside as many bare request round-trips to the same server.
//
// Each size gets a fresh server and a fresh signed-in device. The device
// then works offline (the model's recorder only writes the queue, as while
// no pass reaches the server) and makes a realistic mix: new documents
// with their fields and signers, renames across many documents, a burst of
// field placings on one document, contacts saved, and a new signature
// image; contact savings fill the queue up to the size asked for. Back
// online, the event pump's passes push the whole queue (timed until the
// queue is empty), and then the same number of folder-tree requests goes
// to the server one after the other (the bare round-trips).
//
// It runs with the device's databases on a disk-backed file system and on a
// memory file system (the server's state always in memory). Targets: the
// per-row cost at the largest size within 1.3x of that at the smallest
// (linear), the disk push within 1.5x of the memory push at each size, and
// the push within 2x of the bare round-trips. Prints the table; exits 2
// when a target is missed.
//
// Usage: long_queue_bench [largest size, default 4000]
//                         [disk folder, default /var/tmp]
//                         [memory folder, default /dev/shm]

#include "BenchSupport.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/StoringEventRecorder.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorage.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/DemoServer.h"
#include "support/TempFolder.h"
#include "support/TestPdf.h"
#include "support/TestPng.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using CQ::Bench::Clock;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::TempFolder;

constexpr int kSizes[] = {500, 1000, 2000, 4000};
constexpr double kLinearTarget = 1.3;
constexpr double kDiskTarget = 1.5;
constexpr double kBareTarget = 2.0;
constexpr std::chrono::minutes kPushDeadline{30};
constexpr std::int32_t kContactsSaved = 15;

struct Options
{
    int largest = 4000;
    CQ::Bench::StorageFolders folders;
};

// What one size gave on one file system.
struct Round
{
    int rows = 0;
    double push = 0; // seconds
    double bare = 0; // seconds
};

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what);
}

// The n-th contact saved offline: an address of its own and no record of the
// address book yet.
CQ::ContactInfo contactOf(int n)
{
    const std::string number = std::to_string(n);
    return CQ::ContactInfo(CQ::DocumentParticipant::ID::fromEmail("queued" + number + "@example.com"), 0,
                           "Queued" + number, "Contact", "Firm", "queued" + number + "@example.com", "",
                           CQ::ContactInfo::AccountRegistered);
}

// Calls done(true) once the pump's passes over the whole queue ended.
class PushDone
{
public:
    CQ::ProtoEventer::Completion completion()
    {
        return [this](bool ok) {
            {
                const std::lock_guard lock(m_mutex);
                m_ended = true;
                m_ok = ok;
            }
            m_changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPushDeadline, [this] { return m_ended; }) && m_ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    bool m_ok = false;
};

// One device signed in against a fresh server, its data folder under `base`.
class Device
{
public:
    Device(const std::string& base, const std::string& memoryBase)
        : m_state(memoryBase)
        , m_folder(base)
        , m_server(DemoServer::Options{m_state.path()})
    {
        if (!m_state.valid() || !m_folder.valid())
            throw failure("can't make the folders under " + base + " and " + memoryBase);
        if (CQ::Session::init(m_server.sessionConfig(m_folder.path())) != CQ::Result::Ok)
            throw failure("the session did not start");
        if (CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword) != 0 ||
            !m_server.signedInAndIdle())
            throw failure("the device did not sign in");
        m_events = CQ::Storage::getInstance()->eventsStorage();
        if (!m_events)
            throw failure("the events storage is not open");
        m_pdf = m_folder / "document.pdf";
        m_image = m_folder / "signature.png";
        if (!CQ::Test::writeFile(m_pdf, CQ::Test::buildTestPdf({{}, {}, {}})) ||
            !CQ::Test::writeFile(m_image, CQ::Test::makeTestPng({64, 32})))
            throw failure("can't write the fixtures");
    }

    ~Device()
    {
        CQ::setEventRecorder(CQ::ProtoEventer::getInstance());
        m_events.reset();
    }

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Works offline until the queue holds `rows` rows.
    void queueOffline(int rows)
    {
        const auto offline = std::make_shared<CQ::StoringEventRecorder>();
        CQ::setEventRecorder(offline);
        const auto manager = CQ::DocumentManager::getInstance();
        std::vector<std::shared_ptr<CQ::Document>> documents;
        // Per hundred rows, about: two new documents with a signer and two
        // fields each, fifteen renames over the documents, thirty fields on
        // one document, contacts for the rest.
        const int created = std::max(2, rows / 50);
        for (int i = 0; i < created && m_events->count() < rows; ++i) {
            CQ::Object::ID id;
            std::shared_ptr<CQ::Document> document;
            if (manager->createDocument(CQ::PDF{m_pdf, {}}, 3, CQ::Object::ID(), id) != CQ::Result::Ok ||
                manager->getDocument(id, document) != CQ::Result::Ok)
                throw failure("a document was not created");
            documents.push_back(document);
            CQ::DocumentParticipant signer;
            signer.id = CQ::DocumentParticipant::ID::fromEmail("signer" + std::to_string(i) + "@example.com");
            signer.role = CQ::DocumentParticipant::RoleSigner;
            if (document->getParticipantManager()->inviteParticipant(signer) != CQ::Result::Ok)
                throw failure("a signer was not invited");
            place(*document, 2, signer.id);
        }
        const int renames = rows * 15 / 100;
        for (int i = 0; i < renames && m_events->count() < rows; ++i) {
            auto& document = *documents[static_cast<std::size_t>(i) % documents.size()];
            if (document.changeName("Offline draft " + std::to_string(i)) != CQ::Result::Ok)
                throw failure("a document was not renamed");
        }
        place(*documents.front(), std::max(1, rows * 30 / 100), CQ::DocumentParticipant::ID());
        if (CQ::LegalsStorage::setSignature(m_image, m_image) != CQ::Result::Ok)
            throw failure("the signature image was not set");
        CQ::setEventRecorder(CQ::ProtoEventer::getInstance());
        // The contacts go straight to the queue, as the pump stores them.
        for (int i = 0; m_events->count() < rows; ++i) {
            if (m_events->addEvent(CQ::ContactEventImpl({0, kContactsSaved}, {contactOf(i)})) <= 0)
                throw failure("a contact row was not stored");
        }
    }

    // Seconds until the pump's passes have emptied the queue.
    double pushQueue()
    {
        PushDone done;
        const auto start = Clock::now();
        CQ::ProtoEventer::getInstance()->pushBy(CQ::EventsStorage::Request::allEvents(), 0,
                                                done.completion());
        if (!done.wait())
            throw failure("the push did not end");
        // Rows a delivered one handed on to the push worker may still be
        // under way when the passes end: the push ends when they are done.
        CQ::ProtoEventer::getInstance()->waitUntilDrained();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (const auto left = m_events->count(); left != 0) {
            std::string kinds;
            for (const auto& row : m_events->getEventRows(CQ::EventsStorage::Request::allEvents()))
                kinds += " " + std::to_string(std::get<0>(row).eventType);
            throw failure(std::to_string(left) + " rows were left in the queue, of the kinds" + kinds);
        }
        return seconds;
    }

    // Seconds for `count` folder-tree requests, one after the other.
    double bareRoundTrips(int count)
    {
        const auto kernel = CQ::ProtoKernel::getInstance();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::vector<std::pair<CQ::Object::ID, CQ::Object::ID>> pairs;
            if (kernel->foldersTree(pairs) != 200)
                throw failure("a folder-tree request failed");
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::int64_t queued() { return m_events->count(); }

private:
    void place(CQ::Document& document, int fields, const CQ::DocumentParticipant::ID& owner)
    {
        const auto store = document.getContent()->getAnnotationStore();
        for (int i = 0; i < fields; ++i) {
            CQ::Object::ID id;
            const CQ::Rect rect{0.05 + 0.01 * (i % 60), 0.05 + 0.01 * (i / 60 % 80), 0.2, 0.06};
            if (store->createAnnotation(CQ::AnnotationData::TypeText, static_cast<std::uint32_t>(i % 3),
                                        owner, rect, id) != CQ::Result::Ok)
                throw failure("a field was not placed");
        }
    }

    TempFolder m_state;
    TempFolder m_folder;
    DemoServer m_server;
    std::shared_ptr<CQ::EventsStorage> m_events;
    std::string m_pdf;
    std::string m_image;
};

Round measure(int rows, const std::string& base, const std::string& memoryBase)
{
    Device device(base, memoryBase);
    device.queueOffline(rows);
    Round round;
    round.rows = static_cast<int>(device.queued());
    round.push = device.pushQueue();
    round.bare = device.bareRoundTrips(round.rows);
    return round;
}

int run(const Options& options)
{
    const std::string disk = CQ::Bench::diskFolder(options.folders.disk);
    const std::string memory = options.folders.memory;
    std::vector<int> sizes;
    for (const int size : kSizes)
        if (size <= options.largest)
            sizes.push_back(size);
    if (sizes.empty())
        sizes.push_back(options.largest);

    std::vector<Round> onDisk;
    std::vector<Round> inMemory;
    for (const int size : sizes) {
        inMemory.push_back(measure(size, memory, memory));
        onDisk.push_back(measure(size, disk, memory));
        std::fprintf(stderr, "long_queue_bench: %d rows done\n", size);
    }

    std::printf("\nA queue made offline, pushed to the development server on loopback; the device's\n"
                "databases under %s (%s) and %s (%s); bare: as many folder-tree requests\n\n",
                disk.c_str(), CQ::Bench::fileSystemOf(disk).name.c_str(), memory.c_str(),
                CQ::Bench::fileSystemOf(memory).name.c_str());
    std::printf("%6s %11s %11s %11s %9s %9s %9s %10s %10s\n", "rows", "disk ms", "memory ms", "bare ms",
                "disk us/r", "mem us/r", "bare us/r", "disk/mem", "mem/bare");
    bool allMet = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Round& d = onDisk[i];
        const Round& m = inMemory[i];
        const double diskRatio = d.push / m.push;
        const double bareRatio = m.push / m.bare;
        const bool met =
            diskRatio <= kDiskTarget && bareRatio <= kBareTarget && d.push / d.bare <= kBareTarget;
        allMet = allMet && met;
        std::printf("%6d %11.1f %11.1f %11.1f %9.1f %9.1f %9.1f %9.2fx %9.2fx%s\n", m.rows, 1e3 * d.push,
                    1e3 * m.push, 1e3 * m.bare, 1e6 * d.push / d.rows, 1e6 * m.push / m.rows,
                    1e6 * m.bare / m.rows, diskRatio, bareRatio, met ? "" : "  missed");
    }
    const auto perRow = [](const Round& r) { return r.push / r.rows; };
    const double diskGrowth = perRow(onDisk.back()) / perRow(onDisk.front());
    const double memoryGrowth = perRow(inMemory.back()) / perRow(inMemory.front());
    const bool linear = diskGrowth <= kLinearTarget && memoryGrowth <= kLinearTarget;
    allMet = allMet && linear;
    std::printf("\nper-row cost at %d rows against %d: disk %.2fx, memory %.2fx (target %.1fx) %s\n",
                sizes.back(), sizes.front(), diskGrowth, memoryGrowth, kLinearTarget,
                linear ? "met" : "MISSED");
    std::printf("targets: disk within %.1fx of memory, push within %.1fx of bare round-trips\n", kDiskTarget,
                kBareTarget);
    std::printf("\ntargets %s\n", allMet ? "met" : "missed");
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc > 1)
        options.largest = std::max(1, std::atoi(argv[1]));
    options.folders = CQ::Bench::storageFolders(argc, argv, 2);
    return CQ::Bench::runReporting([&] { return run(options); });
}
