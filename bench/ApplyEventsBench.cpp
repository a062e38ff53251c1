// Time to apply server events to held documents, beside the storage work
// alone. 50 drafts of 40 text fields each (2,000 fields) are stored before
// timing; 2,000 prebuilt field-changed events (609), one per field, each
// with a new text enciphered with its document's key, caused by user 43 on
// another device, are applied in three forms:
//
//   page:   ProtoEventer::applyPage() for pages of 999, 999 and 2 events, as
//           a pull applies them without the network: collapsing, applying,
//           each touched document written once per page in one
//           transaction, then the page's broadcasts;
//   event:  ProtoEventer::applyEvent() for each event, one whole-document
//           write per event;
//   raw:    2,000 single-row UPDATEs of the fields' JSON, each its own
//           transaction, through a connection of its own on the same keyed
//           documents file.
//
// Rounds alternate the three forms, so that load from elsewhere on the
// machine hits them alike; each row gives the median times and the medians
// of the rounds' page/raw and event/raw ratios. Everything runs twice: with
// the data folder on a disk-backed file system, where every commit waits
// for the disk, and on a memory file system.
//
// Usage: apply_events_bench [rounds, default 5]
//                           [disk folder, default /var/tmp]
//                           [memory folder, default /dev/shm]

#include "BenchSession.h"
#include "BenchSupport.h"
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CQ::Bench::FileSystem;
using CQ::Bench::median;
using EventInfo = CQ::ProtoEventer::EventInfo;
using ID = CQ::Object::ID;
using PID = CQ::DocumentParticipant::ID;

constexpr std::int64_t kUserID = 42;
constexpr std::int64_t kOtherUser = 43;
constexpr const char* kOtherDevice = "other-device";
constexpr int kDocuments = 50;
constexpr int kFieldsPerDocument = 40;
constexpr int kEvents = kDocuments * kFieldsPerDocument;
constexpr std::size_t kPageSizes[] = {999, 999, 2};
constexpr double kTarget = 2.0;

struct Options
{
    int rounds = 5;
    CQ::Bench::StorageFolders folders;
};

Options optionsOf(int argc, char** argv)
{
    Options options;
    if (argc > 1)
        options.rounds = std::max(1, std::atoi(argv[1]));
    options.folders = CQ::Bench::storageFolders(argc, argv, 2);
    return options;
}

// The text of a field in one of two sets of values that the forms swap
// between; the same length in both, so every form writes rows of one size.
std::string textOf(int set, int field)
{
    char text[32];
    std::snprintf(text, sizeof text, "value %c %05d", set == 0 ? 'a' : 'b', field);
    return text;
}

// A draft of the signed-in user with one page and kFieldsPerDocument text
// fields holding the texts of set 0, written once. Appends the fields.
std::shared_ptr<CQ::DocumentImpl> draftWithFields(int first, std::vector<CQ::AnnotationData>& fields)
{
    const auto document = CQ::DocumentImpl::create({});
    if (!document)
        throw std::runtime_error("no document");
    CQ::DocumentParticipant author;
    author.id = PID::fromUser(kUserID);
    author.role = CQ::DocumentParticipant::RoleAuthor;
    author.status = CQ::DocumentParticipant::StatusUnread;
    document->setAuthor(author);
    document->getContentImpl()->setPageCount(1);
    const auto store = document->getContentImpl()->getAnnotationStoreImpl();
    for (int i = 0; i < kFieldsPerDocument; ++i) {
        const auto field = CQ::AnnotationImpl::createByType(CQ::AnnotationData::TypeText, document);
        CQ::AnnotationData data = field->data();
        data.owner = author.id;
        data.rect = CQ::Rect{0.02 * (i % 10), 0.02 * (i / 10), 0.1, 0.02};
        data.text = textOf(0, first + i);
        field->setData(data);
        if (store->addAnnotationToPage(0, field) != CQ::Result::Ok)
            throw std::runtime_error("addAnnotationToPage failed");
        fields.push_back(data);
    }
    if (CQ::DocumentManagerImpl::getInstance()->markDirty(document) != CQ::Result::Ok)
        throw std::runtime_error("markDirty failed");
    document->setChanged(false);
    return document;
}

// One 609 per field, giving it the text of `set`.
std::vector<EventInfo> eventsFor(const std::vector<std::shared_ptr<CQ::DocumentImpl>>& documents,
                                 const std::vector<CQ::AnnotationData>& fields, int set)
{
    std::vector<EventInfo> events;
    for (int i = 0; i < kEvents; ++i) {
        const auto& document = documents[static_cast<std::size_t>(i / kFieldsPerDocument)];
        CQ::AnnotationData data = fields[static_cast<std::size_t>(i)];
        data.text = textOf(set, i);
        EventInfo event;
        event.set_event_id(i + 1);
        event.set_event_type(609);
        event.set_user_id(kOtherUser);
        event.set_device_id(kOtherDevice);
        CQ::idToProto(document->getID(), *event.mutable_document_id());
        if (!CQ::annotationToField(data, document->getEncryptionKey(), 0, *event.mutable_field()))
            throw std::runtime_error("annotationToField failed");
        CQ::idToProto(data.id, *event.mutable_field()->mutable_field_id());
        events.push_back(event);
    }
    return events;
}

// What one file system gave.
struct Outcome
{
    std::string label;
    FileSystem fileSystem;
    std::string base;
    double page = 0;
    double event = 0;
    double raw = 0;
    double pageRatio = 0;
    double eventRatio = 0;
};

// The documents and the events on one file system: the session's data
// folder in a fresh folder under `base`, its databases under `key`.
class FileSystemRun
{
public:
    FileSystemRun(CQ::Test::KernelSessionFixture& kernel, const std::string& base, const std::string& key)
        : m_session(kernel, base, key)
        , m_documentsFile(m_session.data() + "/db/d")
    {
        m_manager->reset();
        m_pump->reset();

        for (int d = 0; d < kDocuments; ++d)
            m_documents.push_back(draftWithFields(d * kFieldsPerDocument, m_fields));
        m_events[0] = eventsFor(m_documents, m_fields, 0);
        m_events[1] = eventsFor(m_documents, m_fields, 1);
        if (m_pump->collapseEvents(m_events[1]).size() != static_cast<std::size_t>(kEvents))
            throw std::runtime_error("collapsing dropped events of distinct fields");

        // The raw form writes each field's JSON as the model writes it.
        m_raw = std::make_unique<CQ::Test::RawDatabase>(m_documentsFile, m_session.key());
        for (int i = 0; i < kEvents; ++i) {
            const std::string json = storedJson(static_cast<std::size_t>(i));
            const std::string from = textOf(0, i);
            const std::size_t at = json.find(from);
            if (at == std::string::npos)
                throw std::runtime_error("a field's text is not in its stored JSON");
            m_rawJson.push_back(std::string(json).replace(at, from.size(), textOf(1, i)));
        }
    }

    ~FileSystemRun()
    {
        m_raw.reset();
        m_documents.clear();
        m_pump->reset();
        m_manager->reset();
    }

    FileSystemRun(const FileSystemRun&) = delete;
    FileSystemRun& operator=(const FileSystemRun&) = delete;

    const std::string& folder() const { return m_session.folder(); }

    // Checks once that each form writes what it is given: the first and the
    // last field's stored text after a round of each.
    void checkWrites()
    {
        pageRound();
        expectStored(1, "page");
        eventRound();
        expectStored(0, "event");
        rawRound();
        expectStored(1, "raw");
    }

    // Each form changes what the one before it left: the page form gives
    // every field its text of set 1 (the model holds set 0), the event form
    // brings back set 0, the raw form writes set 1 over the stored set 0.
    double pageRound()
    {
        return CQ::Bench::secondsOf("the page form", [&] {
            const std::vector<EventInfo>& events = m_events[1];
            std::size_t from = 0;
            for (const std::size_t size : kPageSizes) {
                const std::vector<EventInfo> page(events.begin() + static_cast<std::ptrdiff_t>(from),
                                                  events.begin() + static_cast<std::ptrdiff_t>(from + size));
                m_pump->applyPage(page);
                from += size;
            }
            return true;
        });
    }

    double eventRound()
    {
        return CQ::Bench::secondsOf("the event form", [&] {
            for (const EventInfo& event : m_events[0])
                m_pump->applyEvent(event);
            return true;
        });
    }

    // Throws when a row was not updated.
    double rawRound()
    {
        return CQ::Bench::secondsOf("the raw form", [&] {
            for (std::size_t i = 0; i < m_fields.size(); ++i) {
                sd::query q(m_raw->connection());
                q << "UPDATE Annotations SET jsonData=? WHERE annotationID=?" << m_rawJson[i]
                  << m_fields[i].id.toString();
                q.step();
                if (m_raw->connection().changes() != 1)
                    return false;
            }
            return true;
        });
    }

private:
    std::string storedJson(std::size_t field)
    {
        return CQ::Test::RawDatabase::text(m_raw->connection(),
                                           "SELECT jsonData FROM Annotations WHERE annotationID='" +
                                               m_fields[field].id.toString() + "'",
                                           "");
    }

    void expectStored(int set, const char* form)
    {
        for (const std::size_t i : {std::size_t{0}, m_fields.size() - 1}) {
            if (storedJson(i).find(textOf(set, static_cast<int>(i))) == std::string::npos)
                throw std::runtime_error(std::string("the ") + form + " form did not write the new text");
        }
    }

    CQ::Bench::BenchSession m_session;
    std::string m_documentsFile;
    std::shared_ptr<CQ::DocumentManagerImpl> m_manager = CQ::DocumentManagerImpl::getInstance();
    std::shared_ptr<CQ::ProtoEventer> m_pump = CQ::ProtoEventer::getInstance();
    std::vector<std::shared_ptr<CQ::DocumentImpl>> m_documents;
    std::vector<CQ::AnnotationData> m_fields;
    std::vector<EventInfo> m_events[2];
    std::unique_ptr<CQ::Test::RawDatabase> m_raw;
    // Each field's stored JSON with its text of set 1.
    std::vector<std::string> m_rawJson;
};

Outcome measureOn(CQ::Test::KernelSessionFixture& kernel, const Options& options, const std::string& label,
                  const std::string& base)
{
    Outcome outcome;
    outcome.label = label;
    outcome.base = base;
    FileSystemRun run(kernel, base, CQ::Test::rawStorageKey());
    outcome.fileSystem = CQ::Bench::fileSystemOf(run.folder());
    run.checkWrites();

    std::vector<double> pages, events, raws, pageRatios, eventRatios;
    for (int round = 0; round < options.rounds; ++round) {
        pages.push_back(run.pageRound());
        events.push_back(run.eventRound());
        raws.push_back(run.rawRound());
        pageRatios.push_back(pages.back() / raws.back());
        eventRatios.push_back(events.back() / raws.back());
    }
    outcome.page = median(pages);
    outcome.event = median(events);
    outcome.raw = median(raws);
    outcome.pageRatio = median(pageRatios);
    outcome.eventRatio = median(eventRatios);
    return outcome;
}

int run(const Options& options)
{
    CQ::Test::KernelSessionFixture kernel;
    const auto files = CQ::FileManager::getInstance();

    std::vector<Outcome> outcomes;
    outcomes.push_back(measureOn(kernel, options, "disk", CQ::Bench::diskFolder(options.folders.disk)));
    outcomes.push_back(measureOn(kernel, options, "memory", options.folders.memory));
    files->reset();

    std::printf("\n%d field-changed events on %d documents of %d fields: pages of 999, 999, 2\n"
                "(page), one event at a time (event), and single-row UPDATEs of the same\n"
                "fields, one transaction each (raw); median of %d alternating rounds\n\n",
                kEvents, kDocuments, kFieldsPerDocument, options.rounds);
    std::printf("%-8s %-10s %-12s %9s %9s %9s %10s %10s %7s %5s\n", "where", "fs", "base", "page ms",
                "event ms", "raw ms", "page/raw", "event/raw", "target", "met");
    bool allMet = true;
    for (const Outcome& o : outcomes) {
        const bool met = o.pageRatio <= kTarget;
        allMet = allMet && met;
        std::printf("%-8s %-10s %-12s %9.1f %9.1f %9.1f %9.2fx %9.2fx %6.2fx %5s\n", o.label.c_str(),
                    o.fileSystem.name.c_str(), o.base.c_str(), 1e3 * o.page, 1e3 * o.event, 1e3 * o.raw,
                    o.pageRatio, o.eventRatio, kTarget, met ? "yes" : "NO");
    }
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = optionsOf(argc, argv);
    return CQ::Bench::runReporting([&] { return run(options); });
}
