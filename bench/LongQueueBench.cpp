// A device back online after a long offline stretch: the time to push a
// queue of 500, 1,000, 2,000 and 4,000 rows to the development server on
// loopback, beside as many bare request round-trips to the same server.
//
// Each size gets a fresh server and a fresh signed-in device. The device
// then works offline (the model's recorder only writes the queue, as while
// no pass reaches the server) and makes a realistic mix: new documents
// with their fields and signers, renames across many documents, a burst of
// field placings on one document, contacts saved, and a new signature
// image (whose rows the pump pushes at once, as the image's store hands them
// to it directly); contact savings fill the queue up to the size asked for. Back
// online, the event pump's passes push the whole queue (timed until the
// queue is empty). Then the bare round-trips: as many requests as the queue
// had rows, one after the other through the protocol kernel alone, each of
// the kind its row made (a contact saving of a new address, a field sent, a
// rename sent, a signer invited, a participant's record or own fields sent),
// to the same server over the same connections. A creation row gets the
// requests its push makes (the document's fields, its PDF's bytes uploaded
// again, the author's record, the sign order, the read mark), with a
// folder-tree request in place of the creation itself, which the server
// would now answer as a repeat, and without the creation's field map; a row
// of any other kind (a few in a thousand) counts as one folder-tree request.
// Both are cheaper than what their rows send, so the figure errs on the
// strict side. The same number of folder-tree requests alone is shown
// beside it (the bare reads): a read the server answers without changing
// anything.
//
// It runs with the device's databases on a disk-backed file system and on a
// memory file system (the server's state always in memory), a few rounds of
// each, every round with a fresh server and device, memory and disk taking
// turns. The table gives the medians of the times and of each round's own
// ratios (push against the bare round-trips measured right after it on the
// same device, disk against the memory round beside it), so that load from
// elsewhere on the machine weighs on both sides of a ratio alike. Targets:
// the per-row cost at the largest size within 1.3x of that at the smallest
// (linear), the disk push within 2x of the memory push at each size, and
// the push within 2x of the bare round-trips. Every commit of the device's
// files is synced before it returns, so a delivered row's removal waits for
// the disk once: the table names what one small write and its sync cost on
// the disk folder (the median of a few hundred), which the disk column pays
// per row on top of the memory one. Prints the table; exits 2
// when a target is missed. A second table gives the processor time the
// whole process (device and server threads) spent on the push and on the
// bare round-trips: on a loaded machine it moves far less than the wall
// time, and shows what the push costs beyond its requests.
//
// Usage: long_queue_bench [largest size, default 4000]
//                         [disk folder, default /var/tmp]
//                         [memory folder, default /dev/shm]
//                         [rounds, default 3]

#include "BenchSupport.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/StoringEventRecorder.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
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
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using CQ::Bench::Clock;
using CQ::Bench::processorSeconds;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::TempFolder;

constexpr int kSizes[] = {500, 1000, 2000, 4000};
constexpr double kLinearTarget = 1.3;
constexpr double kDiskTarget = 2.0;
constexpr double kBareTarget = 2.0;
constexpr std::chrono::minutes kPushDeadline{30};
constexpr std::int32_t kContactsSaved = 15;

constexpr int kDefaultRounds = 3;
// Contacts the bare round-trips save are numbered from here on, apart from
// those the queue saved.
constexpr int kBareContactsFrom = 1000000;

struct Options
{
    int largest = 4000;
    int rounds = kDefaultRounds;
    CQ::Bench::StorageFolders folders;
};

// What one round of one size gave on one file system.
struct Round
{
    int rows = 0;
    double push = 0;    // seconds
    double bare = 0;    // seconds: the same kinds of request as the rows
    double read = 0;    // seconds: as many folder-tree requests
    double pushCpu = 0; // processor seconds of the whole process
    double bareCpu = 0;
};

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what);
}

// Milliseconds one write of a page and its sync take in `folder`: the median
// of a few hundred, on a file of its own.
double syncedWriteMs(const std::string& folder)
{
    constexpr int kWrites = 200;
    const TempFolder temp(folder);
    const std::string path = temp / "synced";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw failure("can't make a file under " + folder);
    const std::string page(4096, 'x');
    std::vector<double> times;
    for (int i = 0; i < kWrites; ++i) {
        const auto start = Clock::now();
        const bool ok = ::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i) * 4096) ==
                            static_cast<ssize_t>(page.size()) &&
                        ::fdatasync(fd) == 0;
        if (!ok)
            break;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
    if (times.size() != static_cast<std::size_t>(kWrites))
        throw failure("a synced write failed under " + folder);
    return CQ::Bench::median(times);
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
        // The signature's rows reach the pump itself, which pushes them at
        // once: they are delivered (and gone) before the queue is filled up
        // and listed, not while it is.
        CQ::ProtoEventer::getInstance()->waitUntilDrained();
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

    // Seconds for one request per queued row, of the kind the row made
    // (see the file comment). Runs after the push: the documents and fields
    // the requests name are on the server then.
    double bareRequests()
    {
        const auto kernel = CQ::ProtoKernel::getInstance();
        const auto start = Clock::now();
        for (const auto& request : m_bare) {
            if (const int status = request(*kernel); status != 200)
                throw failure("a bare request was answered " + std::to_string(status));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::int64_t queued() { return m_events->count(); }

    // Notes, for each queued row, the request bareRequests() makes for it.
    void planBareRequests()
    {
        using Kernel = CQ::ProtoKernel;
        m_bare.clear();
        int contact = kBareContactsFrom;
        const auto read = [](Kernel& kernel) {
            std::vector<std::pair<CQ::Object::ID, CQ::Object::ID>> pairs;
            return kernel.foldersTree(pairs);
        };
        const CQ::Result listed = m_events->enumEvents([&](const CQ::Event& event) {
            const std::int32_t kind = event.info().eventType & ~CQ::EventsStorage::FailedMark;
            if (dynamic_cast<const CQ::ContactEvent*>(&event) && kind == CQ::EventKind::ContactsSaved) {
                const CQ::ContactInfo saved = contactOf(contact++);
                m_bare.emplace_back([saved](Kernel& kernel) { return kernel.updateContacts({saved}); });
            } else if (const auto* field = dynamic_cast<const CQ::DocumentAnnotationEvent*>(&event);
                       field && kind != CQ::EventKind::FieldRemoved) {
                const CQ::Object::ID documentID = field->documentID();
                const CQ::Object::ID fieldID = field->annotationID();
                m_bare.emplace_back([documentID, fieldID](Kernel& kernel) {
                    return kernel.sendAnnotationFields(documentID, fieldID);
                });
            } else if (const auto* renamed = dynamic_cast<const CQ::DocumentFieldsUpdateEventImpl*>(&event)) {
                const CQ::Object::ID documentID = renamed->documentID();
                const int fields = static_cast<int>(renamed->fields().to_ulong());
                m_bare.emplace_back([documentID, fields](Kernel& kernel) {
                    return kernel.updateDocumentFields(documentID, fields);
                });
            } else if (const auto* participant = dynamic_cast<const CQ::DocumentParticipantEvent*>(&event);
                       participant && (kind == CQ::EventKind::ParticipantInvited ||
                                       kind == CQ::EventKind::ParticipantChanged ||
                                       kind == CQ::EventKind::ParticipantFieldsChanged)) {
                const CQ::Object::ID documentID = participant->documentID();
                const CQ::DocumentParticipant::ID who = participant->participantID();
                m_bare.emplace_back([documentID, who, kind](Kernel& kernel) {
                    return kind == CQ::EventKind::ParticipantInvited
                               ? kernel.inviteDocumentUsers(documentID, who)
                           : kind == CQ::EventKind::ParticipantChanged
                               ? kernel.sendDocumentUsers(documentID, who)
                               : kernel.updateParticipantFields(documentID, who);
                });
            } else if (const auto* added = dynamic_cast<const CQ::DocumentEvent*>(&event);
                       added && kind == CQ::EventKind::DocumentAdded) {
                m_bare.emplace_back(creation(added->documentID()));
            } else {
                m_bare.emplace_back(read);
            }
            return true;
        });
        if (listed != CQ::Result::Ok || static_cast<std::int64_t>(m_bare.size()) != queued())
            throw failure("the queued rows could not be listed");
    }

private:
    // The requests a pushed creation makes, each after the first (the
    // creation itself, which the server would now answer as a repeat) to the
    // document the push created: a folder-tree read in place of the
    // creation, the document's own fields, the same PDF and preview bytes
    // uploaded again (no preview when none was made), the author's record, the sign order and the read mark.
    // The creation's field map is not sent again (its fields are sent one by
    // one by their own rows), so the figure still errs on the strict side.
    static std::function<int(CQ::ProtoKernel&)> creation(const CQ::Object::ID& documentID)
    {
        return [documentID](CQ::ProtoKernel& kernel) {
            std::shared_ptr<CQ::Document> document;
            if (CQ::DocumentManager::getInstance()->getDocument(documentID, document) != CQ::Result::Ok)
                return -1;
            constexpr int allFields = 0x3F;
            std::vector<std::pair<CQ::Object::ID, CQ::Object::ID>> pairs;
            const std::vector<std::function<int()>> steps = {
                [&] { return kernel.foldersTree(pairs); },
                [&] { return kernel.updateDocumentFields(documentID, allFields); },
                [&] { return kernel.uploadDocumentFile(documentID, document->getContent()->getPdfFileID()); },
                [&] {
                    // A document without a preview (none made yet) uploads none.
                    const CQ::Object::ID preview = document->getPreviewFileID();
                    return preview.isZero() ? 200 : kernel.uploadDocumentFile(documentID, preview);
                },
                [&] { return kernel.sendDocumentUsers(documentID, document->getAuthor().id); },
                [&] { return kernel.setDocumentSignOrder(documentID); },
                [&] { return kernel.markDocumentAsRead(documentID); },
            };
            for (const auto& step : steps)
                if (const int status = step(); status != 200)
                    return status;
            return 200;
        };
    }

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
    std::vector<std::function<int(CQ::ProtoKernel&)>> m_bare;
    std::string m_pdf;
    std::string m_image;
};

Round measure(int rows, const std::string& base, const std::string& memoryBase)
{
    Device device(base, memoryBase);
    device.queueOffline(rows);
    device.planBareRequests();
    Round round;
    round.rows = static_cast<int>(device.queued());
    double cpu = processorSeconds();
    round.push = device.pushQueue();
    round.pushCpu = processorSeconds() - cpu;
    cpu = processorSeconds();
    round.bare = device.bareRequests();
    round.bareCpu = processorSeconds() - cpu;
    round.read = device.bareRoundTrips(round.rows);
    return round;
}

// The medians of one size's rounds on one file system.
struct Figures
{
    int rows = 0;
    double push = 0;
    double bare = 0;
    double read = 0;
    double pushOverBare = 0; // median of the rounds' own ratios
    double pushCpu = 0;
    double bareCpu = 0;
    double cpuRatio = 0; // median of the rounds' own push/bare processor times
};

Figures figuresOf(const std::vector<Round>& rounds)
{
    std::vector<double> push, bare, read, ratios, pushCpu, bareCpu, cpuRatios;
    for (const Round& r : rounds) {
        push.push_back(r.push);
        bare.push_back(r.bare);
        read.push_back(r.read);
        ratios.push_back(r.push / r.bare);
        pushCpu.push_back(r.pushCpu);
        bareCpu.push_back(r.bareCpu);
        cpuRatios.push_back(r.pushCpu / r.bareCpu);
    }
    using CQ::Bench::median;
    return {rounds.front().rows, median(push),    median(bare),    median(read),
            median(ratios),      median(pushCpu), median(bareCpu), median(cpuRatios)};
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

    std::vector<Figures> onDisk;
    std::vector<Figures> inMemory;
    std::vector<double> diskRatios; // per size: median of the rounds' disk/memory
    for (const int size : sizes) {
        std::vector<Round> disks;
        std::vector<Round> memories;
        std::vector<double> ratios;
        for (int round = 0; round < options.rounds; ++round) {
            // Memory and disk take turns going first.
            if (round % 2 == 0) {
                memories.push_back(measure(size, memory, memory));
                disks.push_back(measure(size, disk, memory));
            } else {
                disks.push_back(measure(size, disk, memory));
                memories.push_back(measure(size, memory, memory));
            }
            ratios.push_back(disks.back().push / memories.back().push);
        }
        onDisk.push_back(figuresOf(disks));
        inMemory.push_back(figuresOf(memories));
        diskRatios.push_back(CQ::Bench::median(ratios));
        std::fprintf(stderr, "long_queue_bench: %d rows done\n", size);
    }

    const double syncMs = syncedWriteMs(disk);
    std::printf("\nA queue made offline, pushed to the development server on loopback; the device's\n"
                "databases under %s (%s) and %s (%s); bare: one request of its row's kind per row;\n"
                "read: as many folder-tree requests; medians of %d rounds (ratios: of the rounds' own)\n"
                "a synced write of a page under %s: %.2f ms\n\n",
                disk.c_str(), CQ::Bench::fileSystemOf(disk).name.c_str(), memory.c_str(),
                CQ::Bench::fileSystemOf(memory).name.c_str(), options.rounds, disk.c_str(), syncMs);
    std::printf("%6s %10s %10s %10s %10s %9s %9s %9s %9s %9s %9s %9s\n", "rows", "disk ms", "memory ms",
                "bare ms", "read ms", "disk us/r", "mem us/r", "bare us/r", "read us/r", "disk/mem",
                "disk/bare", "mem/bare");
    bool allMet = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Figures& d = onDisk[i];
        const Figures& m = inMemory[i];
        const double diskRatio = diskRatios[i];
        const bool met =
            diskRatio <= kDiskTarget && m.pushOverBare <= kBareTarget && d.pushOverBare <= kBareTarget;
        allMet = allMet && met;
        std::printf("%6d %10.1f %10.1f %10.1f %10.1f %9.1f %9.1f %9.1f %9.1f %8.2fx %8.2fx %8.2fx%s\n",
                    m.rows, 1e3 * d.push, 1e3 * m.push, 1e3 * m.bare, 1e3 * m.read, 1e6 * d.push / d.rows,
                    1e6 * m.push / m.rows, 1e6 * m.bare / m.rows, 1e6 * m.read / m.rows, diskRatio,
                    d.pushOverBare, m.pushOverBare, met ? "" : "  missed");
    }
    std::printf(
        "\nprocessor time of the process (device and server), ms; medians, ratios of the rounds' own\n\n");
    std::printf("%6s %10s %10s %10s %10s %9s %9s\n", "rows", "disk cpu", "bare cpu", "memory cpu", "bare cpu",
                "disk/bare", "mem/bare");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Figures& d = onDisk[i];
        const Figures& m = inMemory[i];
        std::printf("%6d %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx\n", m.rows, 1e3 * d.pushCpu,
                    1e3 * d.bareCpu, 1e3 * m.pushCpu, 1e3 * m.bareCpu, d.cpuRatio, m.cpuRatio);
    }
    const auto perRow = [](const Figures& r) { return r.push / r.rows; };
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
    if (argc > 4)
        options.rounds = std::max(1, std::atoi(argv[4]));
    return CQ::Bench::runReporting([&] { return run(options); });
}
