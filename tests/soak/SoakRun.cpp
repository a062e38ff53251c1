#include "soak/SoakRun.h"

#include "foundation/Object.h"
#include "protocol/ProtoConversions.h"
#include "soak/DeviceProcess.h"
#include "soak/SoakLedger.h"
#include "soak/SoakProtocol.h"
#include "support/DemoServer.h"
#include "support/FaultPlan.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace CQ::Soak {
namespace {

using nlohmann::json;
using Test::DemoModel;
using Test::DemoServer;

// How long one command, a start or a settling pass may take before the run
// gives up on the device (scaled). A start signs in (a minute at most) and
// runs a first pass, which delivers the rows the device kept (six minutes
// at most; the device itself gives up sooner on a pass that gets no answer).
constexpr std::chrono::seconds kCommandWait{90};
// A slow quit's answers come this late (scaled): longer than a device's stop
// waits for a request under way (2 s) before it gives up on it.
constexpr std::chrono::milliseconds kSlowAnswer{6000};
constexpr std::chrono::seconds kStartWait{8 * 60};
// A snapshot with files waits for every document's download.
constexpr std::chrono::seconds kSnapshotWait{300};
// Settling rounds of the quiet pass before the run says it never came to rest.
constexpr int kMaxQuietRounds = 12;
// The hands-off stretch after the last operation: how long the devices have
// to show by themselves what the server holds (scaled), and the pause
// between two looks. A pass the server failed is tried again within a
// minute, a request whose answer was lost gives up within half a minute.
constexpr std::chrono::seconds kLiveWait{120};
constexpr std::chrono::milliseconds kLiveLook{250};
// An offline stretch lasts this many operations at least and at most (within
// its share of the run); the device that lost the server gets half of them,
// so that it queues a few hundred rows.
constexpr int kShortestOffline = 300;
constexpr int kLongestOffline = 500;
// In a stretch, each turn of the device without the server has this chance
// in one of losing a queued upload's file, until the stretch's losses are
// made.
constexpr std::uint64_t kLossChance = 16;

// Kills land up to this long after their moment begins (scaled). On a
// sanitizer build half the operations answer within about 10 ms, nine in
// ten within 70 ms, the slowest (a creation, a start's first pass) in a few
// hundred; the background pass that hands a change on follows the answer.
// An early kill aims at the operation's own work (most answer within
// 25 ms), a late one at any time up to the pass after it.
constexpr std::chrono::milliseconds kEarlyKillSpread{25};
constexpr std::chrono::milliseconds kKillSpread{400};

// Where a kill landed.
enum class KillKind
{
    // The device had no command: only its own background pass ran.
    NoCommand,
    // A command was sent and its answer had not come: unknown outcome.
    BeforeAnswer,
    // The answer came first: a known outcome, its rows perhaps not yet
    // handed to the server.
    AfterAnswer,
};
constexpr std::size_t kKillKindCount = 3;

// One stretch in which a device has lost the server.
struct Stretch
{
    int from = 0;
    // The operation before which it comes back.
    int to = 0;
    std::size_t device = 0;
    Test::Outage outage = Test::Outage::Refused;
    // Where it ended, and the device's queued rows then (-1: not told).
    int ended = -1;
    int queued = -1;
    // Uploads to lose their file in it, and those lost.
    int losses = 0;
    int lost = 0;
};

struct Slot
{
    std::string name;
    std::int64_t account = 0;
    std::string login;
    std::string password;
    std::unique_ptr<DeviceProcess> process;
};

// The run's differences, each printed as it is found; or, kept quiet, the
// texts of one look, for a wait that looks again until none is left.
class Differences
{
public:
    explicit Differences(bool print = true)
        : m_print(print)
    {}
    void add(const std::string& text)
    {
        if (m_print)
            std::printf("soak: DIFFERENCE %s\n", text.c_str());
        m_texts.push_back(text);
    }
    [[nodiscard]] int count() const { return static_cast<int>(m_texts.size()); }
    [[nodiscard]] const std::vector<std::string>& texts() const { return m_texts; }

private:
    bool m_print = true;
    std::vector<std::string> m_texts;
};

std::string shown(const json& value)
{
    if (value.is_string())
        return "'" + value.get<std::string>() + "'";
    return value.dump();
}

std::string documentLabel(const std::string& id, const json& entry)
{
    return "document " + id + " (" + entry.value("name", std::string("?")) + ")";
}

// Every difference between two snapshots' documents, contacts and images.
void compareSnapshots(const std::string& aName, const json& a, const std::string& bName, const json& b,
                      Differences& out, bool images)
{
    const json& aDocs = a["documents"];
    const json& bDocs = b["documents"];
    for (const auto& [id, entry] : aDocs.items())
        if (!bDocs.contains(id))
            out.add(documentLabel(id, entry) + " is on " + aName + " but not on " + bName);
    for (const auto& [id, entry] : bDocs.items())
        if (!aDocs.contains(id))
            out.add(documentLabel(id, entry) + " is on " + bName + " but not on " + aName);
    for (const auto& [id, aEntry] : aDocs.items()) {
        if (!bDocs.contains(id))
            continue;
        const json& bEntry = bDocs[id];
        const std::string label = documentLabel(id, aEntry);
        for (const char* key : {"name", "state", "author", "pdfFile", "pdf"})
            if (aEntry.value(key, json()) != bEntry.value(key, json()))
                out.add(label + ": " + key + " " + shown(aEntry.value(key, json())) + " on " + aName + ", " +
                        shown(bEntry.value(key, json())) + " on " + bName);
        const json& aFields = aEntry["fields"];
        const json& bFields = bEntry["fields"];
        for (const auto& [field, value] : aFields.items())
            if (!bFields.contains(field))
                out.add(label + ": field " + field + " is on " + aName + " but not on " + bName);
        for (const auto& [field, value] : bFields.items())
            if (!aFields.contains(field))
                out.add(label + ": field " + field + " is on " + bName + " but not on " + aName);
        for (const auto& [field, aValue] : aFields.items()) {
            if (!bFields.contains(field))
                continue;
            const json& bValue = bFields[field];
            for (const auto& [key, item] : aValue.items()) {
                if (key == "image" && !images)
                    continue;
                if (item != bValue.value(key, json()))
                    out.add(label + ": field " + field + " " + key + " " + shown(item) + " on " + aName +
                            ", " + shown(bValue.value(key, json())) + " on " + bName);
            }
        }
        const json& aPeople = aEntry["participants"];
        const json& bPeople = bEntry["participants"];
        for (const auto& [who, value] : aPeople.items())
            if (!bPeople.contains(who))
                out.add(label + ": participant " + who + " is on " + aName + " but not on " + bName);
            else if (value != bPeople[who])
                out.add(label + ": participant " + who + " " + value.dump() + " on " + aName + ", " +
                        bPeople[who].dump() + " on " + bName);
        for (const auto& [who, value] : bPeople.items())
            if (!aPeople.contains(who))
                out.add(label + ": participant " + who + " is on " + bName + " but not on " + aName);
    }
    if (a["contacts"] != b["contacts"])
        out.add("contacts " + a["contacts"].dump() + " on " + aName + ", " + b["contacts"].dump() + " on " +
                bName);
    for (const char* key : {"signature", "initials"})
        if (a[key] != b[key])
            out.add(std::string(key) + " image " + shown(a[key]) + " on " + aName + ", " + shown(b[key]) +
                    " on " + bName);
}

// A fresh device's first load of the lists stores no document in signing
// that another account wrote and that is not this account's turn to sign (it
// waits for someone else's signature, this account's own included once
// given); a device that held it before keeps it. The server's copy decides.
bool passedOverByFirstLoad(const Test::DemoDocument& document, std::int64_t account)
{
    const auto& message = document.message;
    if (message.state() != corequill::STATE_SIGNING || document.authorID == account)
        return false;
    const auto& people = message.participants();
    const auto own = std::find_if(people.begin(), people.end(), [account](const auto& participant) {
        return participant.user_id() == account;
    });
    if (own == people.end() || own->role() != DocumentParticipant::RoleSigner)
        return true;
    const int status = own->status();
    if (status == DocumentParticipant::StatusWaiting || status == DocumentParticipant::StatusSent ||
        status == DocumentParticipant::StatusUnsubscribed)
        return true;
    if (message.sign_order() == 0)
        return false;
    // With a sign order, every signer before it (by priority) has signed.
    const auto ownIndex = own - people.begin();
    for (int i = 0; i < people.size(); ++i) {
        const auto& other = people.Get(i);
        const bool before =
            other.priority() < own->priority() || (other.priority() == own->priority() && i < ownIndex);
        if (i != ownIndex && before && other.role() == DocumentParticipant::RoleSigner &&
            other.status() != DocumentParticipant::StatusSent)
            return true;
    }
    return false;
}

// The documents on the server for `account` that its fresh device, as
// `snapshot` shows it, rightly lacks.
std::set<std::string> passedOverOn(const json& snapshot, std::int64_t account, DemoModel& model)
{
    std::set<std::string> out;
    const json& docs = snapshot["documents"];
    for (const Object::ID& id : model.documentsVisibleTo(account)) {
        const std::string key = id.toString();
        if (docs.contains(key))
            continue;
        if (const auto stored = model.document(id); stored && passedOverByFirstLoad(*stored, account))
            out.insert(key);
    }
    return out;
}

// The server's document as the snapshots show what it can compare: state,
// fields (type, page unknown) and participants (role and status).
void compareWithServer(const std::string& deviceName, const json& snapshot, std::int64_t account,
                       DemoModel& model, const std::set<std::string>& passedOver, Differences& out)
{
    // The device's address book as it holds it, against the server's, in
    // the snapshot's form: e-mail address to first and last name.
    json book = json::object();
    if (const auto stored = model.account(account))
        for (const Test::DemoContact& contact : stored->addressBook)
            book[contact.email] = contact.firstName + " " + contact.lastName;
    if (snapshot["contacts"] != book)
        out.add("contacts " + snapshot["contacts"].dump() + " on " + deviceName + ", " + book.dump() +
                " on the server");
    std::set<std::string> visible;
    for (const Object::ID& id : model.documentsVisibleTo(account))
        if (passedOver.count(id.toString()) == 0)
            visible.insert(id.toString());
    const json& docs = snapshot["documents"];
    for (const auto& [id, entry] : docs.items())
        if (visible.count(id) == 0)
            out.add(documentLabel(id, entry) + " is on " + deviceName + " but not on the server");
    for (const std::string& id : visible) {
        const auto stored = model.document(Object::ID::fromString(id));
        if (!stored)
            continue;
        if (!docs.contains(id)) {
            out.add("document " + id + " (state " + std::to_string(stored->message.state()) +
                    ") is on the server but not on " + deviceName);
            continue;
        }
        const json& entry = docs[id];
        const std::string label = documentLabel(id, entry);
        if (entry["state"].get<int>() != stored->message.state())
            out.add(label + ": state " + entry["state"].dump() + " on " + deviceName + ", " +
                    std::to_string(stored->message.state()) + " on the server");
        std::map<std::string, int> serverFields;
        for (const auto& field : stored->message.fields())
            if (const int kind = annotationTypeFromFieldType(field.field_type()); kind != 0)
                serverFields[idFromProto(field.field_id()).toString()] = kind;
        const json& fields = entry["fields"];
        for (const auto& [field, kind] : serverFields)
            if (!fields.contains(field))
                out.add(label + ": field " + field + " is on the server but not on " + deviceName);
            else if (fields[field]["type"].get<int>() != kind)
                out.add(label + ": field " + field + " type " + fields[field]["type"].dump() + " on " +
                        deviceName + ", " + std::to_string(kind) + " on the server");
        for (const auto& [field, value] : fields.items())
            if (serverFields.count(field) == 0)
                out.add(label + ": field " + field + " is on " + deviceName + " but not on the server");
        const std::string author = "u:" + std::to_string(stored->authorID);
        if (entry["author"] != author)
            out.add(label + ": author " + shown(entry["author"]) + " on " + deviceName + ", '" + author +
                    "' on the server");
        // Role and status by participant.
        std::map<std::string, std::pair<int, int>> serverPeople;
        for (const auto& participant : stored->message.participants()) {
            // The author's own entry: the device holds it as the author.
            if (participant.role() == DocumentParticipant::RoleAuthor)
                continue;
            const std::string who = participant.user_id() != 0 ? "u:" + std::to_string(participant.user_id())
                                                               : "e:" + participant.email();
            serverPeople[who] = {participant.role(), participant.status()};
        }
        const json& people = entry["participants"];
        for (const auto& [who, held] : serverPeople) {
            const auto [role, status] = held;
            if (!people.contains(who))
                out.add(label + ": participant " + who + " is on the server but not on " + deviceName);
            else if (people[who]["role"].get<int>() != role)
                out.add(label + ": participant " + who + " role " + people[who]["role"].dump() + " on " +
                        deviceName + ", " + std::to_string(role) + " on the server");
            else if (people[who]["status"].get<int>() != status)
                out.add(label + ": participant " + who + " status " + people[who]["status"].dump() + " on " +
                        deviceName + ", " + std::to_string(status) + " on the server");
        }
        for (const auto& [who, value] : people.items())
            if (serverPeople.count(who) == 0)
                out.add(label + ": participant " + who + " is on " + deviceName + " but not on the server");
    }
}

class Soak
{
public:
    explicit Soak(const RunOptions& options)
        : m_options(options)
        , m_random(options.seed)
        , m_slowRandom(options.seed ^ 0x5157'0e5a'1c7dULL)
    {}

    int run();

private:
    [[nodiscard]] std::uint64_t next() { return m_random(); }
    [[nodiscard]] double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
    }
    [[nodiscard]] std::string number() { return std::to_string(next() % 1'000'000); }
    [[nodiscard]] std::string commandFor(const Slot& slot, int op);
    // Counts an answered operation and records it in the ledger.
    void tally(const Slot& slot, const std::string& command, const std::string& reply);
    void record(const Slot& slot, const std::string& command, const std::string& reply);
    // The device's notes of what the coming command may change.
    void forgetIntents(const Slot& slot) const;
    // What the last command may have changed, by the device's notes, in the
    // ledger as of unknown outcome.
    void recordIntents(const Slot& slot);
    [[nodiscard]] bool startDevice(Slot& slot);
    [[nodiscard]] bool killAndRestart(Slot& slot, int op);
    // False, with a difference naming the peer, port and reason, once a
    // restart of the server left a peer without its port: from then on the
    // devices' failures would be the server's.
    [[nodiscard]] bool serverServes();
    /// Signs the device out and lets it end; a device that does not end
    /// cleanly (a sanitizer finding, a hang) is a difference.
    void stopDevice(Slot& slot);
    [[nodiscard]] bool operate(Slot& slot, int op);
    // One slow quit (RunOptions::slowQuits) before operation `op`. False
    // when a device did not answer or start again.
    [[nodiscard]] bool slowQuit(int op);
    // The later names of the slow quits each device must show.
    void compareLaterNames(const std::map<std::string, json>& snapshots);
    // The offline stretches: planned at the start (only with --offline, so
    // that the other runs' seeds keep their sequence), begun and ended
    // before their operations.
    void planStretches();
    void beginStretches(int op);
    void endStretch(int op);
    // On a turn of the device without the server: perhaps one of its queued
    // uploads loses its file on every side (its store, the server's and the
    // other devices'). False when the device did not answer.
    [[nodiscard]] bool loseUpload(int op);
    // The files whose upload the device's log says it dropped, each with
    // whether its user was told of the file's document after that line.
    [[nodiscard]] static std::map<std::string, bool> droppedUploads(const Slot& slot);
    [[nodiscard]] static std::string deviceID(const Slot& slot) { return "soak-" + slot.name; }
    [[nodiscard]] bool startServer(bool faults);
    // The hands-off stretch between the last operation and the quiet pass:
    // the faults stop (the server is not restarted), nobody asks a device
    // for a pass, signs one in, restarts or kills it, and the run looks
    // until every device shows what the server holds, or until the
    // deadline; each difference left then is "not live". False when a
    // device gave no snapshot.
    [[nodiscard]] bool handsOff();
    // What keeps the devices' snapshots (in m_devices' order) from showing
    // what the server holds.
    void liveDifferences(const std::vector<json>& snapshots, Differences& out);
    [[nodiscard]] bool calmServer();
    [[nodiscard]] bool quietPass();
    [[nodiscard]] std::optional<json> dump(Slot& slot, bool files);
    void compare();
    void printFigures();

    RunOptions m_options;
    std::mt19937_64 m_random;
    std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
    std::string m_root;
    std::shared_ptr<Test::FaultPlan> m_faults;
    std::optional<DemoServer> m_server;
    std::string m_profile;
    std::vector<Slot> m_devices;
    Ledger m_ledger;
    Differences m_differences;
    int m_ok = 0;
    int m_skipped = 0;
    int m_refused = 0;
    int m_errors = 0;
    int m_killed = 0;
    std::array<int, kKillKindCount> m_killKinds{};
    // Operations whose outcome the run cannot know: the device was killed
    // while they ran, or they failed with the server's answer perhaps lost
    // (or after part of their changes).
    int m_killedRunning = 0;
    int m_answerLost = 0;
    bool m_serverLost = false;
    // Requests of a device without the server, on the servers before this one.
    std::uint64_t m_outageRequests = 0;
    int m_quietRounds = 0;
    // The hands-off stretch: its looks, how long it took (until every
    // device showed what the server holds, or until the deadline), and the
    // differences left at its end.
    int m_liveLooks = 0;
    double m_liveSeconds = 0;
    int m_notLive = 0;
    std::map<std::string, int> m_done;
    // The slow quits draw from their own sequence, so that a seed's other
    // choices stay what they were.
    std::mt19937_64 m_slowRandom;
    int m_slowQuits = 0;
    // By document: the later name of a slow quit (the other device's), with
    // both devices, until a later rename of the document (acknowledged or
    // of unknown outcome) replaces it.
    struct LaterName
    {
        std::string name;
        std::string renamedBy;
        std::string quitBy;
    };
    std::map<std::string, LaterName> m_laterNames;
    int m_laterNamesChecked = 0;
    std::vector<Stretch> m_stretches;
    // The stretch under way, if any: an index into m_stretches.
    std::optional<std::size_t> m_offline;
    // The device the next kill lands on: the one that last came back.
    std::optional<std::size_t> m_killBack;
    // The development server's answer modes, for the whole run.
    std::set<Test::AnswerMode> m_answers;
};

std::string Soak::commandFor(const Slot& slot, int op)
{
    const bool signer = slot.account == DemoModel::SignerUserID;
    // Weights of the verbs; the signer's device mostly signs what it got.
    static const std::vector<std::pair<const char*, int>> author = {
        {"create", 8},  {"rename", 8}, {"place", 14},      {"move", 8},          {"fill", 10},
        {"unplace", 5}, {"invite", 8}, {"uninvite", 3},    {"send", 6},          {"archive", 2},
        {"delete", 3},  {"legal", 3},  {"contact-add", 4}, {"contact-remove", 2}};
    static const std::vector<std::pair<const char*, int>> signing = {
        {"sign", 12},   {"create", 3}, {"rename", 2}, {"place", 4},       {"fill", 3},
        {"archive", 2}, {"delete", 2}, {"legal", 3},  {"contact-add", 2}, {"contact-remove", 1}};
    const auto& weights = signer ? signing : author;
    int total = 0;
    for (const auto& [verb, weight] : weights)
        total += weight;
    int chosen = static_cast<int>(next() % static_cast<std::uint64_t>(total));
    std::string verb;
    for (const auto& [name, weight] : weights) {
        if (chosen < weight) {
            verb = name;
            break;
        }
        chosen -= weight;
    }
    const std::string n = std::to_string(op);
    if (verb == "create")
        return "create " + n;
    if (verb == "rename")
        return "rename " + number() + " name-" + n;
    if (verb == "place")
        return "place " + number() + " " + number() + " " + number() + " " + number() + " " + number() + " " +
               number();
    if (verb == "move")
        return "move " + number() + " " + number() + " " + number() + " " + number();
    if (verb == "fill")
        return "fill " + number() + " " + number() + " " + number();
    if (verb == "sign" || verb == "unplace" || verb == "uninvite" || verb == "legal")
        return verb + " " + number() + " " + number();
    if (verb == "invite") {
        // Mostly the signer account, so that documents are shared with it.
        const std::uint64_t who = next() % 5;
        const std::string email =
            who < 3 ? std::string(DemoModel::SignerLogin) : "guest" + std::to_string(who) + "@example.test";
        return "invite " + number() + " " + email;
    }
    if (verb == "contact-add")
        return "contact-add friend" + std::to_string(next() % 8) + "@example.test F" + n;
    return verb + " " + number();
}

void Soak::record(const Slot& slot, const std::string& command, const std::string& reply)
{
    const auto words = splitWords(command);
    const auto answer = splitWords(reply);
    // A document operation changes this device's own records and queues
    // rows: a refusal is known to have changed nothing, but for a signing,
    // refused after it filled some of the fields. An address-book operation
    // is one exchange with the server, whose failure may be an answer lost
    // after the server carried it out; an error may have cut any operation
    // short.
    const bool open = words[0] == "contact-add" || words[0] == "contact-remove" || words[0] == "sign";
    if (!answer.empty() && (answer[0] == "error" || (open && answer[0] == "refused"))) {
        ++m_answerLost;
        recordIntents(slot);
    }
    if (answer.empty() || answer[0] != "ok")
        return;
    const std::string& verb = words[0];
    if (verb == "rename" && answer.size() > 1)
        m_laterNames.erase(answer[1]);
    ++m_done[verb];
    m_ledger.record(slot.name, slot.account, Outcome::Done, verb, {answer.begin() + 1, answer.end()});
}

void Soak::forgetIntents(const Slot& slot) const
{
    ::unlink((m_root + "/" + slot.name + "/intent").c_str());
}

void Soak::recordIntents(const Slot& slot)
{
    std::ifstream in(m_root + "/" + slot.name + "/intent");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A line cut short by the kill was not finished before the change.
    for (std::size_t end = text.find('\n'), begin = 0; end != std::string::npos;
         begin = end + 1, end = text.find('\n', begin)) {
        const auto words = splitWords(text.substr(begin, end - begin));
        if (words.empty())
            continue;
        m_ledger.record(slot.name, slot.account, Outcome::Unknown, words[0],
                        {words.begin() + 1, words.end()});
        if (words[0] == "rename" && words.size() > 1)
            m_laterNames.erase(words[1]);
        if (m_options.verbose)
            std::printf("soak: %s may have done: %s\n", slot.name.c_str(),
                        text.substr(begin, end - begin).c_str());
    }
}

bool Soak::startDevice(Slot& slot)
{
    const std::string folder = m_root + "/" + slot.name;
    ::mkdir(folder.c_str(), 0700);
    if (!slot.process) {
        slot.process = std::make_unique<DeviceProcess>(
            slot.name,
            std::vector<std::string>{m_options.program, "--device", "--profile", m_profile, "--login",
                                     slot.login, "--password", slot.password, "--data", folder, "--device-id",
                                     deviceID(slot), "--pdf", m_options.pdf},
            folder + "/device.log");
    }
    const std::string failed = slot.process->start(Test::scaled(kStartWait));
    if (failed.empty())
        return true;
    m_differences.add("device " + slot.name + " did not start: " + failed + "\n" + slot.process->logTail());
    return false;
}

void Soak::stopDevice(Slot& slot)
{
    const int code = slot.process->quit(Test::scaled(kCommandWait));
    if (code != 0)
        m_differences.add(
            "device " + slot.name + " did not end cleanly (" +
            (code < 0 ? std::string("no answer to 'quit'") : "exit code " + std::to_string(code)) + ")\n" +
            slot.process->logTail());
}

bool Soak::serverServes()
{
    const std::string failure = m_server ? m_server->restartFailure() : std::string();
    if (failure.empty())
        return true;
    if (!m_serverLost)
        m_differences.add("the server stopped serving: " + failure);
    m_serverLost = true;
    return false;
}

bool Soak::killAndRestart(Slot& slot, int op)
{
    // Where the kill lands: a third of the time while the device has no
    // command (its background pass pushing and pulling what the last
    // operations queued), else a seeded moment after a command was sent,
    // which falls inside its work (the database commit, the row write, the
    // push) before its answer, or after the answer while the device hands
    // the change on. Half of those come early, within the time most
    // operations take.
    const std::uint64_t where = next() % 3;
    const bool withCommand = where != 0;
    const auto spread = where == 1 ? kEarlyKillSpread : kKillSpread;
    const auto delay = Test::scaled(std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        next() % static_cast<std::uint64_t>(spread.count() + 1))));
    const auto killAt = std::chrono::steady_clock::now() + delay;
    forgetIntents(slot);
    KillKind kind = KillKind::NoCommand;
    std::string command;
    std::optional<std::string> reply;
    if (withCommand) {
        command = commandFor(slot, op);
        kind = KillKind::BeforeAnswer;
        if (slot.process->send(command))
            reply = slot.process->readLine(delay);
        if (reply)
            kind = KillKind::AfterAnswer;
    }
    // A fault injector's wait for time, not a synchronisation: the kill is
    // meant to land at an arbitrary moment of what the device does.
    std::this_thread::sleep_until(killAt);
    const bool killedHere = slot.process->kill();
    ++m_killed;
    ++m_killKinds[static_cast<std::size_t>(kind)];
    if (m_options.verbose) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
        if (kind == KillKind::NoCommand)
            std::printf("soak: %4d %6.1fs %s killed after %lld ms with no command\n", op, elapsed(),
                        slot.name.c_str(), ms);
        else
            std::printf("soak: %4d %6.1fs %s: %s -> %s (killed after %lld ms, %s)\n", op, elapsed(),
                        slot.name.c_str(), command.c_str(), reply ? reply->c_str() : "no answer", ms,
                        kind == KillKind::AfterAnswer ? "after its answer" : "before its answer");
    }
    if (!killedHere)
        m_differences.add("device " + slot.name + " ended on its own before the kill\n" +
                          slot.process->logTail());
    if (kind == KillKind::BeforeAnswer) {
        // Its outcome is unknown: whatever it noted it may change.
        ++m_killedRunning;
        recordIntents(slot);
    } else if (kind == KillKind::AfterAnswer) {
        // Known: an operation answered before the kill counts as any other.
        tally(slot, command, *reply);
    }
    if (m_options.verbose)
        std::printf("soak: %4d %6.1fs %s restarting\n", op, elapsed(), slot.name.c_str());
    return killedHere && startDevice(slot);
}

void Soak::planStretches()
{
    if (m_options.offline <= 0)
        return;
    const int share = m_options.ops / m_options.offline;
    for (int i = 0; i < m_options.offline; ++i) {
        const int longest = std::min(kLongestOffline, share * 3 / 4);
        const int shortest = std::min(kShortestOffline, longest);
        if (longest < 1)
            break;
        Stretch stretch;
        const int length =
            shortest + static_cast<int>(next() % static_cast<std::uint64_t>(longest - shortest + 1));
        stretch.from = i * share + 1 + static_cast<int>(next() % static_cast<std::uint64_t>(share - length));
        stretch.to = stretch.from + length;
        stretch.device = next() % m_devices.size();
        stretch.outage = next() % 2 == 0 ? Test::Outage::Refused : Test::Outage::Stalled;
        if (m_options.undeliverable)
            stretch.losses = 1 + static_cast<int>(next() % 2);
        m_stretches.push_back(stretch);
    }
}

void Soak::beginStretches(int op)
{
    if (m_offline && m_stretches[*m_offline].to <= op)
        endStretch(op);
    for (std::size_t i = 0; !m_offline && i < m_stretches.size(); ++i) {
        Stretch& stretch = m_stretches[i];
        if (stretch.from != op)
            continue;
        m_offline = i;
        const Slot& slot = m_devices[stretch.device];
        m_server->cutOff(deviceID(slot), stretch.outage);
        std::printf("soak: %4d %6.1fs %s loses the server (%s)\n", op, elapsed(), slot.name.c_str(),
                    stretch.outage == Test::Outage::Refused ? "refused" : "stalled");
    }
}

void Soak::endStretch(int op)
{
    if (!m_offline)
        return;
    Stretch& stretch = m_stretches[*m_offline];
    m_offline.reset();
    Slot& slot = m_devices[stretch.device];
    stretch.ended = op;
    // The rows it queued meanwhile, before it hears the server again.
    if (const auto reply = slot.process->command("queued", Test::scaled(kCommandWait));
        reply && reply->rfind("ok ", 0) == 0)
        stretch.queued = std::atoi(reply->c_str() + 3);
    m_server->reconnect(deviceID(slot));
    m_killBack = stretch.device;
    std::printf("soak: %4d %6.1fs %s has the server again after %d operations, %d rows queued\n", op,
                elapsed(), slot.name.c_str(), op - stretch.from, stretch.queued);
}

bool Soak::loseUpload(int op)
{
    Stretch& stretch = m_stretches[*m_offline];
    if (stretch.lost >= stretch.losses || next() % kLossChance != 0)
        return true;
    Slot& slot = m_devices[stretch.device];
    const auto reply = slot.process->command("lose-upload " + number(), Test::scaled(kCommandWait));
    if (!reply) {
        m_differences.add("device " + slot.name + " gave no answer to 'lose-upload'\n" +
                          slot.process->logTail());
        return false;
    }
    const auto words = splitWords(*reply);
    if (words.size() != 4 || words[0] != "ok") {
        if (*reply != "skip")
            m_differences.add("device " + slot.name + " did not lose an upload's file: " + *reply);
        return true;
    }
    const std::string& document = words[1];
    const std::string& file = words[3];
    bool held = false;
    try {
        held = m_server->model().loseFile(Object::ID::fromString(file));
    } catch (const std::exception& error) {
        m_differences.add("the server did not lose file " + file + ": " + error.what());
    }
    // Another device may have fetched a file the server held.
    for (Slot& other : m_devices) {
        if (&other == &slot || !held)
            continue;
        if (const auto dropped = other.process->command("drop-file " + file, Test::scaled(kCommandWait));
            dropped != "ok")
            m_differences.add("device " + other.name + " did not drop file " + file + ": " +
                              dropped.value_or("no answer"));
    }
    ++stretch.lost;
    m_ledger.record(slot.name, slot.account, Outcome::Done, "lose", {document, words[2], file});
    std::printf("soak: %4d %6.1fs %s: the queued upload of file %s (document %s, field %s) lost its file "
                "here%s\n",
                op, elapsed(), slot.name.c_str(), file.c_str(), document.c_str(), words[2].c_str(),
                held ? ", on the server and on the other devices" : " (the server never had it)");
    return true;
}

std::map<std::string, bool> Soak::droppedUploads(const Slot& slot)
{
    // The push's line for an upload it drops: "push: file <id> of document
    // <id> ... its upload is dropped"; the device's own line for a document
    // its user is told of follows it.
    std::map<std::string, bool> out;
    // Document -> the files dropped that its user was not told of yet.
    std::map<std::string, std::vector<std::string>> waiting;
    std::ifstream log(slot.process->logPath());
    for (std::string line; std::getline(log, line);) {
        if (const std::size_t told = line.find(kToldLine); told != std::string::npos) {
            const auto words = splitWords(line.substr(told + std::strlen(kToldLine)));
            if (words.empty())
                continue;
            for (const std::string& file : waiting[words[0]])
                out[file] = true;
            waiting.erase(words[0]);
            continue;
        }
        const std::size_t at = line.find("push: file ");
        if (at == std::string::npos || line.find("its upload is dropped") == std::string::npos)
            continue;
        const auto words = splitWords(line.substr(at + std::strlen("push: file ")));
        if (words.size() < 4 || words[1] != "of" || words[2] != "document")
            continue;
        out.emplace(words[0], false);
        waiting[words[3]].push_back(words[0]);
    }
    return out;
}

bool Soak::operate(Slot& slot, int op)
{
    const std::string command = commandFor(slot, op);
    forgetIntents(slot);
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = slot.process->command(command, Test::scaled(kCommandWait));
    if (!reply) {
        m_differences.add("device " + slot.name + " gave no answer to '" + command + "'\n" +
                          slot.process->logTail());
        return false;
    }
    if (m_options.verbose)
        std::printf("soak: %4d %6.1fs %s: %s -> %s (%lld ms)\n", op, elapsed(), slot.name.c_str(),
                    command.c_str(), reply->c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - sent)
                                               .count()));
    tally(slot, command, *reply);
    return true;
}

bool Soak::slowQuit(int op)
{
    // The demo account's two devices; a device without the server sits it
    // out.
    const std::size_t quitting = m_slowRandom() % 2;
    const std::size_t other = 1 - quitting;
    if (m_offline && (m_stretches[*m_offline].device == quitting || m_stretches[*m_offline].device == other))
        return true;
    Slot& slow = m_devices[quitting];
    Slot& later = m_devices[other];
    const std::string n = std::to_string(op);
    const std::size_t eventsBefore = m_server->model().events(DemoModel::DemoUserID).size();
    m_server->answerSlowly(deviceID(slow), Test::scaled(kSlowAnswer));
    const std::string command = "rename " + std::to_string(m_slowRandom() % 1'000'000) + " slow-" + n;
    forgetIntents(slow);
    const auto reply = slow.process->command(command, Test::scaled(kCommandWait));
    if (!reply) {
        m_server->answerSlowly(deviceID(slow), {});
        m_differences.add("device " + slow.name + " gave no answer to '" + command + "'\n" +
                          slow.process->logTail());
        return false;
    }
    tally(slow, command, *reply);
    const auto words = splitWords(*reply);
    if (words.size() < 3 || words[0] != "ok") {
        m_server->answerSlowly(deviceID(slow), {});
        return true;
    }
    const std::string& document = words[1];
    // The server carries the rename out at once; its answer is slow.
    const auto taken = [&] {
        const auto events = m_server->model().events(DemoModel::DemoUserID);
        return std::any_of(events.begin() +
                               static_cast<std::ptrdiff_t>(std::min(eventsBefore, events.size())),
                           events.end(), [&](const DemoModel::EventInfo& event) {
                               return event.device_id() == deviceID(slow) && event.has_document_id() &&
                                      idFromProto(event.document_id()).toString() == document;
                           });
    };
    const auto deadline = std::chrono::steady_clock::now() + Test::scaled(kCommandWait);
    bool carriedOut = taken();
    // A poll of the server's model for a condition, with a deadline.
    while (!carriedOut && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        carriedOut = taken();
    }
    // The device quits while the answer is on its way: its stop gives up on
    // it. Meanwhile the other device renames the document.
    stopDevice(slow);
    const std::string laterCommand = "rename " + document + " later-" + n;
    forgetIntents(later);
    const auto laterReply = later.process->command(laterCommand, Test::scaled(kCommandWait));
    m_server->answerSlowly(deviceID(slow), {});
    if (!laterReply) {
        m_differences.add("device " + later.name + " gave no answer to '" + laterCommand + "'\n" +
                          later.process->logTail());
        return false;
    }
    tally(later, laterCommand, *laterReply);
    ++m_slowQuits;
    if (m_options.verbose)
        std::printf("soak: %4d %6.1fs slow quit of %s (%s carried out: %s), then %s: %s\n", op, elapsed(),
                    slow.name.c_str(), command.c_str(), carriedOut ? "yes" : "not seen", later.name.c_str(),
                    laterReply->c_str());
    if (carriedOut && laterReply->rfind("ok ", 0) == 0)
        m_laterNames[document] = LaterName{"later-" + n, later.name, slow.name};
    return startDevice(slow);
}

void Soak::compareLaterNames(const std::map<std::string, json>& snapshots)
{
    for (const auto& [document, later] : m_laterNames) {
        ++m_laterNamesChecked;
        for (const auto& [name, snapshot] : snapshots) {
            if (!snapshot["documents"].contains(document))
                continue;
            const json& entry = snapshot["documents"][document];
            const std::string shown = entry["name"].is_string() ? entry["name"].get<std::string>() : "";
            if (shown != later.name)
                m_differences.add(documentLabel(document, entry) + " on " + name + " is named " + shown +
                                  ", not " + later.name + ", which " + later.renamedBy +
                                  " gave it after the rename " + later.quitBy +
                                  " quit on while its answer was slow");
        }
    }
}

void Soak::tally(const Slot& slot, const std::string& command, const std::string& reply)
{
    if (reply.rfind("ok", 0) == 0)
        ++m_ok;
    else if (reply == "skip")
        ++m_skipped;
    else if (reply.rfind("refused", 0) == 0)
        ++m_refused;
    else {
        ++m_errors;
        std::printf("soak: %s: '%s' answered '%s'\n", slot.name.c_str(), command.c_str(), reply.c_str());
    }
    record(slot, command, reply);
}

std::optional<json> Soak::dump(Slot& slot, bool files)
{
    const auto reply = slot.process->command(files ? "dump files" : "dump",
                                             Test::scaled(files ? kSnapshotWait : kCommandWait));
    if (!reply || reply->rfind("ok ", 0) != 0) {
        m_differences.add("device " + slot.name + " gave no snapshot (" + reply.value_or("no answer") +
                          ")\n" + slot.process->logTail());
        return std::nullopt;
    }
    std::ifstream in(reply->substr(3));
    try {
        return json::parse(in);
    } catch (const std::exception& error) {
        m_differences.add("device " + slot.name + " wrote a snapshot that does not read: " + error.what());
        return std::nullopt;
    }
}

void Soak::liveDifferences(const std::vector<json>& snapshots, Differences& out)
{
    DemoModel& model = m_server->model();
    std::vector<json> views;
    std::vector<std::set<std::string>> passedOver;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const Slot& slot = m_devices[i];
        json view = snapshots[i];
        // A row the server failed, or one left from a stretch without it, is
        // sent again by itself; one that can never be delivered is dropped.
        if (view["pending"].get<bool>()) {
            std::string rows;
            for (const json& row : view["queued"])
                rows += " " + row.get<std::string>();
            out.add("device " + slot.name + " still has changes queued for the server:" + rows);
        }
        std::set<std::string> left = passedOverOn(view, slot.account, model);
        compareWithServer(slot.name, view, slot.account, model, left, out);
        passedOver.push_back(std::move(left));
        views.push_back(std::move(view));
    }
    // Every two devices: of one account, alike but for the documents a first
    // load may pass over; of two accounts, alike in the documents both hold.
    for (std::size_t i = 0; i < views.size(); ++i) {
        for (std::size_t j = i + 1; j < views.size(); ++j) {
            json a = views[i];
            json b = views[j];
            if (m_devices[i].account == m_devices[j].account) {
                for (const auto& ids : {passedOver[i], passedOver[j]})
                    for (const std::string& id : ids) {
                        a["documents"].erase(id);
                        b["documents"].erase(id);
                    }
            } else {
                for (json* side : {&a, &b}) {
                    const json& other = side == &a ? views[j]["documents"] : views[i]["documents"];
                    json kept = json::object();
                    for (const auto& [id, entry] : (*side)["documents"].items())
                        if (other.contains(id))
                            kept[id] = entry;
                    (*side)["documents"] = kept;
                    // Each account has its own address book and images.
                    (*side)["contacts"] = json::object();
                    (*side)["signature"] = "";
                    (*side)["initials"] = "";
                }
            }
            compareSnapshots(m_devices[i].name, a, m_devices[j].name, b, out, false);
        }
    }
}

bool Soak::handsOff()
{
    if (m_faults)
        m_faults->setRate(0);
    std::printf("soak: %4d %6.1fs hands off: no pass asked, no sign-in, no restart, no kill\n", m_options.ops,
                elapsed());
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + Test::scaled(kLiveWait);
    // What the last verbose line told.
    std::vector<std::string> shown;
    for (;;) {
        ++m_liveLooks;
        std::vector<json> snapshots;
        for (Slot& slot : m_devices) {
            auto snapshot = dump(slot, false);
            if (!snapshot)
                return false;
            snapshots.push_back(std::move(*snapshot));
        }
        Differences left(false);
        liveDifferences(snapshots, left);
        const auto now = std::chrono::steady_clock::now();
        m_liveSeconds = std::chrono::duration<double>(now - began).count();
        if (left.count() == 0) {
            std::printf("soak: %4d %6.1fs every device shows what the server holds, %.1f s after the last "
                        "operation\n",
                        m_options.ops, elapsed(), m_liveSeconds);
            return true;
        }
        if (now >= deadline) {
            for (const std::string& text : left.texts()) {
                m_differences.add("not live: " + text);
                ++m_notLive;
            }
            return true;
        }
        if (m_options.verbose && left.texts() != shown) {
            std::printf("soak: look %d at %.1fs: %d differences, the first: %s\n", m_liveLooks, elapsed(),
                        left.count(), left.texts().front().c_str());
            shown = left.texts();
        }
        // The pace of the looks, not a synchronisation: the condition is
        // looked at again until the deadline.
        std::this_thread::sleep_for(kLiveLook);
    }
}

bool Soak::quietPass()
{
    std::vector<json> previous;
    std::vector<std::size_t> previousEvents;
    for (int round = 1; round <= kMaxQuietRounds; ++round) {
        m_quietRounds = round;
        bool allIdle = true;
        std::vector<std::string> states;
        for (Slot& slot : m_devices) {
            const auto reply = slot.process->command("settle", Test::scaled(kCommandWait));
            if (!reply) {
                m_differences.add("device " + slot.name + " gave no answer to 'settle'\n" +
                                  slot.process->logTail());
                return false;
            }
            states.push_back(slot.name + " " + *reply);
            allIdle = allIdle && *reply == "ok idle";
            if (round == kMaxQuietRounds && *reply != "ok idle")
                m_differences.add("device " + slot.name + " did not come to rest: " + *reply);
        }
        std::vector<json> snapshots;
        for (Slot& slot : m_devices) {
            auto snapshot = dump(slot, false);
            if (!snapshot)
                return false;
            snapshots.push_back(std::move(*snapshot));
        }
        std::vector<std::size_t> events;
        for (const std::int64_t account : {DemoModel::DemoUserID, DemoModel::SignerUserID})
            events.push_back(m_server->model().events(account).size());
        if (m_options.verbose) {
            std::printf("soak: quiet round %d at %.1fs:", round, elapsed());
            for (const std::string& state : states)
                std::printf(" [%s]", state.c_str());
            std::printf("\n");
        }
        if (allIdle && snapshots == previous && events == previousEvents)
            return true;
        previous = std::move(snapshots);
        previousEvents = std::move(events);
    }
    m_differences.add("the devices did not come to rest within " + std::to_string(kMaxQuietRounds) +
                      " settling rounds");
    return false;
}

bool Soak::startServer(bool faults)
{
    DemoServer::Options serverOptions;
    serverOptions.stateFolder = m_root + "/server";
    serverOptions.reset = !m_server && !m_faults;
    serverOptions.wireKernel = false;
    // Push stream ticks (where streams are closed and restarts happen) often
    // enough to fall inside a short run.
    serverOptions.heartbeat = std::chrono::seconds(1);
    if (faults) {
        Test::FaultPlan::Options plan;
        plan.seed = m_options.seed;
        plan.rate = m_options.faultRate;
        for (const std::string& wanted : m_options.faultKinds) {
            bool known = false;
            for (std::size_t kind = 0; kind < Test::kFaultKindCount; ++kind) {
                if (wanted == Test::FaultPlan::name(static_cast<Test::FaultKind>(kind))) {
                    plan.kinds.insert(static_cast<Test::FaultKind>(kind));
                    known = true;
                }
            }
            if (!known) {
                std::printf("soak: no fault kind '%s'\n", wanted.c_str());
                return false;
            }
        }
        plan.answers = m_answers;
        m_faults = std::make_shared<Test::FaultPlan>(plan);
        serverOptions.faults = m_faults;
    } else if (!m_answers.empty()) {
        // The answer modes hold for the whole run, the quiet pass included:
        // a plan that fails nothing gives them.
        Test::FaultPlan::Options plan;
        plan.rate = 0;
        plan.answers = m_answers;
        serverOptions.faults = std::make_shared<Test::FaultPlan>(plan);
    }
    if (m_server)
        m_outageRequests += m_server->outageRequests();
    m_server.reset();
    try {
        m_server.emplace(serverOptions);
    } catch (const std::exception& error) {
        m_differences.add(std::string("the server did not start: ") + error.what());
        return false;
    }
    m_profile = m_root + "/profile.json";
    m_server->writeProfile(m_profile);
    return true;
}

// Faults off for the quiet pass: the devices sign out, the server comes back
// on its state without a fault plan, and the devices sign in to it again.
bool Soak::calmServer()
{
    for (Slot& slot : m_devices)
        stopDevice(slot);
    if (!startServer(false))
        return false;
    bool alive = true;
    for (Slot& slot : m_devices) {
        // The new profile names the new ports.
        slot.process.reset();
        alive = alive && startDevice(slot);
    }
    return alive;
}

void Soak::compare()
{
    // A device of each account that starts from nothing: what the server
    // hands out, seen through the kernel.
    std::vector<Slot> fresh;
    fresh.push_back(
        {"a-fresh", DemoModel::DemoUserID, DemoModel::DemoLogin, DemoModel::DemoPassword, nullptr});
    fresh.push_back(
        {"b-fresh", DemoModel::SignerUserID, DemoModel::SignerLogin, DemoModel::SignerPassword, nullptr});
    std::map<std::string, json> snapshots;
    for (Slot& slot : fresh) {
        if (!startDevice(slot))
            return;
        const auto settled = slot.process->command("settle", Test::scaled(kCommandWait));
        if (!settled || *settled != "ok idle")
            m_differences.add("fresh device " + slot.name +
                              " did not settle: " + settled.value_or("no answer"));
    }
    for (Slot& slot : m_devices)
        if (auto snapshot = dump(slot, true))
            snapshots[slot.name] = std::move(*snapshot);
    for (Slot& slot : fresh)
        if (auto snapshot = dump(slot, true))
            snapshots[slot.name] = std::move(*snapshot);
    if (snapshots.size() != m_devices.size() + fresh.size())
        return;

    for (const auto& [name, snapshot] : snapshots) {
        if (snapshot["pending"].get<bool>())
            m_differences.add("device " + name + " still has changes queued for the server");
        for (const auto& [id, entry] : snapshot["documents"].items())
            if (entry["errors"].get<bool>())
                m_differences.add(documentLabel(id, entry) + " on " + name + " still has failed changes");
    }
    // Every device of an account as its fresh device sees the server. A
    // document the fresh device's first load rightly passed over is left out
    // of its comparisons; a device that held it before may keep it.
    const std::map<std::string, std::set<std::string>> passedOver = {
        {"a-fresh", passedOverOn(snapshots["a-fresh"], DemoModel::DemoUserID, m_server->model())},
        {"b-fresh", passedOverOn(snapshots["b-fresh"], DemoModel::SignerUserID, m_server->model())}};
    for (const auto& [name, ids] : passedOver)
        for (const std::string& id : ids)
            std::printf(
                "soak: document %s is not the account's turn to sign: %s's first load passed it over\n",
                id.c_str(), name.c_str());
    const auto without = [&passedOver](const std::string& freshName, json snapshot) {
        for (const std::string& id : passedOver.at(freshName))
            snapshot["documents"].erase(id);
        return snapshot;
    };
    compareSnapshots("a-fresh", snapshots["a-fresh"], "a1", without("a-fresh", snapshots["a1"]),
                     m_differences, true);
    compareSnapshots("a-fresh", snapshots["a-fresh"], "a2", without("a-fresh", snapshots["a2"]),
                     m_differences, true);
    compareSnapshots("b-fresh", snapshots["b-fresh"], "b", without("b-fresh", snapshots["b"]), m_differences,
                     true);
    // The server's own record of each account's documents.
    compareWithServer("a-fresh", snapshots["a-fresh"], DemoModel::DemoUserID, m_server->model(),
                      passedOver.at("a-fresh"), m_differences);
    compareWithServer("b-fresh", snapshots["b-fresh"], DemoModel::SignerUserID, m_server->model(),
                      passedOver.at("b-fresh"), m_differences);
    // What was shared: the signer's view of each document both accounts see.
    json sharedA = snapshots["a-fresh"];
    json sharedB = snapshots["b-fresh"];
    for (json* side : {&sharedA, &sharedB}) {
        json kept = json::object();
        const json& other =
            side == &sharedA ? snapshots["b-fresh"]["documents"] : snapshots["a-fresh"]["documents"];
        for (const auto& [id, entry] : (*side)["documents"].items())
            if (other.contains(id))
                kept[id] = entry;
        (*side)["documents"] = kept;
        (*side)["contacts"] = json::object();
        (*side)["signature"] = "";
        (*side)["initials"] = "";
    }
    compareSnapshots("the demo account", sharedA, "the signer account", sharedB, m_differences, true);
    // Each slow quit's later name, on every device of the account and as the
    // server hands it out: not only the same everywhere, but the later one.
    compareLaterNames({{"a1", snapshots["a1"]}, {"a2", snapshots["a2"]}, {"a-fresh", snapshots["a-fresh"]}});
    // Nothing acknowledged is missing.
    for (const std::string& text : m_ledger.missing("a-fresh", DemoModel::DemoUserID, snapshots["a-fresh"]))
        m_differences.add(text);
    for (const std::string& text : m_ledger.missing("b-fresh", DemoModel::SignerUserID, snapshots["b-fresh"]))
        m_differences.add(text);
    for (const std::string& text :
         m_ledger.missingSignOffs("a-fresh", snapshots["a-fresh"], DemoModel::SignerUserID))
        m_differences.add(text);
    // A row that could never be delivered was dropped, the user told, and
    // a line logged.
    for (Slot& slot : m_devices)
        for (const std::string& text : m_ledger.untold(slot.name, droppedUploads(slot)))
            m_differences.add(text);
    for (Slot& slot : fresh)
        stopDevice(slot);
}

void Soak::printFigures()
{
    std::printf("soak: seed %llu, operations %d (done %d, skipped %d, refused %d, errors %d)\n",
                static_cast<unsigned long long>(m_options.seed), m_options.ops, m_ok, m_skipped, m_refused,
                m_errors);
    std::string done;
    for (const auto& [verb, count] : m_done)
        done += " " + verb + " " + std::to_string(count);
    std::printf("soak: done by kind:%s\n", done.c_str());
    if (m_faults) {
        std::string injected;
        std::uint64_t total = 0;
        for (std::size_t kind = 0; kind < Test::kFaultKindCount; ++kind) {
            const auto count = m_faults->injected(static_cast<Test::FaultKind>(kind));
            total += count;
            injected += std::string(" ") + Test::FaultPlan::name(static_cast<Test::FaultKind>(kind)) + " " +
                        std::to_string(count);
        }
        std::printf("soak: faults injected %llu:%s\n", static_cast<unsigned long long>(total),
                    injected.c_str());
    } else {
        std::printf("soak: faults injected: none (off)\n");
    }
    std::printf(
        "soak: kills survived %d of %d (with no command %d, before an answer %d, after an answer %d)\n",
        m_killed, m_options.kills, m_killKinds[static_cast<std::size_t>(KillKind::NoCommand)],
        m_killKinds[static_cast<std::size_t>(KillKind::BeforeAnswer)],
        m_killKinds[static_cast<std::size_t>(KillKind::AfterAnswer)]);
    std::printf(
        "soak: outcome unknown %d (killed before its answer %d, failed with the answer perhaps lost or "
        "part done %d); changes of unknown outcome the ledger allows either way %d\n",
        m_killedRunning + m_answerLost, m_killedRunning, m_answerLost, m_ledger.unknownCount());
    if (!m_stretches.empty()) {
        std::string stretches;
        for (const Stretch& stretch : m_stretches) {
            stretches += " [" + m_devices[stretch.device].name + " " +
                         (stretch.outage == Test::Outage::Refused ? "refused" : "stalled") + " from " +
                         std::to_string(stretch.from) + " to " + std::to_string(stretch.ended);
            if (stretch.queued >= 0)
                stretches += ", " + std::to_string(stretch.queued) + " rows queued";
            if (m_options.undeliverable)
                stretches += ", " + std::to_string(stretch.lost) + " of " + std::to_string(stretch.losses) +
                             " uploads lost";
            stretches += "]";
        }
        std::printf(
            "soak: offline stretches %zu:%s; requests of a device without the server %llu\n",
            m_stretches.size(), stretches.c_str(),
            static_cast<unsigned long long>(m_outageRequests + (m_server ? m_server->outageRequests() : 0)));
        if (m_options.undeliverable)
            std::printf(
                "soak: undeliverable rows made %d (queued uploads whose file was lost on every side)\n",
                m_ledger.lossCount());
        else
            std::printf("soak: undeliverable rows made: none (off)\n");
    }
    if (!m_answers.empty()) {
        std::string modes;
        for (const Test::AnswerMode mode : m_answers)
            modes += std::string(" ") + Test::FaultPlan::name(mode);
        std::printf("soak: answer modes:%s\n", modes.c_str());
    }
    std::printf("soak: slow quits %d of %d; later names checked %d\n", m_slowQuits, m_options.slowQuits,
                m_laterNamesChecked);
    if (m_liveLooks > 0)
        std::printf("soak: hands off %.1f s, %d looks; not live %d\n", m_liveSeconds, m_liveLooks, m_notLive);
    std::printf("soak: quiet pass rounds %d\n", m_quietRounds);
    std::printf("soak: differences found %d\n", m_differences.count());
    std::fflush(stdout);
}

int Soak::run()
{
    // A device that dies leaves a pipe with no reader behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = Test::TempFolder::defaultBase() + "/cq-soak-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::printf("soak: no temporary folder\n");
        return 1;
    }
    m_root = pattern;
    for (const std::string& wanted : m_options.answerModes) {
        if (wanted == "all") {
            for (std::size_t mode = 0; mode < Test::kAnswerModeCount; ++mode)
                m_answers.insert(static_cast<Test::AnswerMode>(mode));
        } else if (const auto mode = Test::FaultPlan::answerMode(wanted)) {
            m_answers.insert(*mode);
        } else {
            std::printf("soak: no answer mode '%s'\n", wanted.c_str());
            return 1;
        }
    }
    if (m_options.keep)
        std::printf("soak: folders kept in %s\n", m_root.c_str());
    if (!startServer(m_options.faults))
        return 1;

    m_devices.push_back(
        {"a1", DemoModel::DemoUserID, DemoModel::DemoLogin, DemoModel::DemoPassword, nullptr});
    m_devices.push_back(
        {"a2", DemoModel::DemoUserID, DemoModel::DemoLogin, DemoModel::DemoPassword, nullptr});
    m_devices.push_back(
        {"b", DemoModel::SignerUserID, DemoModel::SignerLogin, DemoModel::SignerPassword, nullptr});
    bool alive = true;
    for (Slot& slot : m_devices)
        alive = alive && serverServes() && startDevice(slot);

    // The operations before which a device is killed, spread over the run.
    std::set<int> killAt;
    const int kills = std::min(m_options.kills, std::max(0, m_options.ops - 1));
    while (static_cast<int>(killAt.size()) < kills)
        killAt.insert(1 + static_cast<int>(next() % static_cast<std::uint64_t>(m_options.ops - 1)));
    planStretches();
    std::set<int> slowAt;
    const int slowQuits = std::min(m_options.slowQuits, std::max(0, m_options.ops - 1));
    while (static_cast<int>(slowAt.size()) < slowQuits)
        slowAt.insert(1 + static_cast<int>(m_slowRandom() % static_cast<std::uint64_t>(m_options.ops - 1)));

    for (int op = 0; alive && op < m_options.ops; ++op) {
        beginStretches(op);
        if (alive && slowAt.count(op) != 0)
            alive = slowQuit(op) && serverServes();
        if (killAt.count(op) != 0) {
            std::size_t victim = next() % m_devices.size();
            // A device without the server could not sign in again: kills
            // go to the others while it works on. The first kill after it
            // came back lands on it, while it hands on what it queued.
            if (m_offline && m_stretches[*m_offline].device == victim)
                victim = (victim + 1 + next() % (m_devices.size() - 1)) % m_devices.size();
            else if (m_killBack)
                victim = *m_killBack;
            m_killBack.reset();
            alive = killAndRestart(m_devices[victim], op);
        }
        // The demo account's devices get most of the work; a device that
        // lost the server half of it.
        const bool offlineTurn = m_offline && next() % 2 == 0;
        const std::uint64_t who = next() % 7;
        Slot& slot = offlineTurn ? m_devices[m_stretches[*m_offline].device]
                                 : m_devices[who < 3   ? 0
                                             : who < 6 ? 1
                                                       : 2];
        if (alive && offlineTurn)
            alive = loseUpload(op);
        alive = alive && operate(slot, op) && serverServes();
    }
    if (alive)
        endStretch(m_options.ops);
    // A device that failed because a peer was lost is the server's failure.
    if (!alive)
        (void)serverServes();
    if (alive)
        alive = handsOff();
    if (alive && m_faults)
        alive = calmServer();
    if (alive && quietPass())
        compare();
    for (Slot& slot : m_devices)
        if (slot.process && slot.process->running())
            stopDevice(slot);
    printFigures();
    m_server.reset();
    if (m_differences.count() != 0 && !m_options.keep)
        std::printf("soak: folders kept for a look in %s\n", m_root.c_str());
    else if (!m_options.keep)
        std::filesystem::remove_all(m_root);
    return m_differences.count() == 0 ? 0 : 1;
}

} // namespace

int runSoak(const RunOptions& options)
{
    Soak soak(options);
    return soak.run();
}

} // namespace CQ::Soak
