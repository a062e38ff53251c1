// The development server's model, first half: construction, persistence,
// seeding, accounts and sessions, the JSON actions, the address book, the
// legals and the event logs.
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "session/ServiceSettings.h"
#include "support/AccountLoginReply.h"
#include "support/DemoModel.h"
#include "support/DemoSeed.h"
#include "support/DemoState.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/PemKey.h"
#include "support/ProtocolPeer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <set>
#include <stdexcept>
#include <utility>

namespace CQ::Test {

namespace {

using json = nlohmann::json;

// modelToJson() writes this number and load() refuses a stored model that carries another one. A
// member added later can do without a new number when documentFromJson() or its siblings test for
// it with contains(), as they do for "removedFor".
constexpr int kModelFormat = 1;
// The cap on one CQ_EVENTS_LIST answer. A request for 5000 events, for 0 or for a negative number
// gets up to 999, and the client goes on from the last event number it received.
constexpr std::int64_t kMostEvents = 999;
// How far a unique-token request's time may be from ours, in seconds.
constexpr std::int64_t kTokenTimeWindow = 600;

// Account-service actions answer an unknown session 401; the address-book
// and product-API actions 503, on which the kernel renews its session and
// asks once more (a restarted server forgot every session).
constexpr int kSessionUnknown = 401;
constexpr int kSessionExpired = 503;

// Whole seconds since the Unix epoch, from the wall clock, because event dates and the timestamps
// of unique-token requests are compared across machines. The saving thread paces itself with the
// steady clock instead, which does not jump when the system time is set.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Works byte by byte on its own copy. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which a plain char holds for bytes above 127 where char is
// signed.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Gives two hex digits per random byte, so randomHex(16) is 32 characters long. It throws rather
// than return a predictable token; accountAction() turns that into a 500.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("No random bytes for a token");
    return Crypto::toHex(raw);
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both. Its running
// time does not depend on where the contents differ. Two empty texts count as equal, so callers
// must rule out an empty token or an empty hash themselves.
bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The text the account's verifier is made of: the pass phrase `password`
// gives under the user pair's salt, hashed once more.
std::string verifierOf(const std::string& password, const std::string& salt)
{
    // A pass phrase that could not be derived gives an empty verifier instead of the hash of an
    // empty text. The password change tests for that before it stores anything.
    const std::string passPhrase = Crypto::hashPassword(password, salt);
    return passPhrase.empty() ? std::string() : Crypto::toHex(Crypto::sha256(passPhrase));
}

// Returns a pointer into `object`, valid only while that JSON value lives and is not changed. It
// is null when the member is absent, is not a text, or when `object` is no JSON object at all, so
// one null check covers malformed input.
const std::string* textMember(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The HTTP status stays 200 and the outcome travels in "response": answer(302) is HTTP 200 with
// "response" 302, while refusal(400) sets both to 400. The code is written last, so it replaces a
// "response" already in `body`.
DemoModel::JsonAnswer answer(int code, json body = json::object())
{
    body["response"] = code;
    return {200, std::move(body), {}};
}

// The peers' own refusal: the HTTP status is the code.
DemoModel::JsonAnswer refusal(int code)
{
    return {code, json{{"response", code}}, {}};
}

// A JSON text member parsed; discarded when absent, not a text or not JSON.
json parsedMember(const json& request, const char* key)
{
    const std::string* text = textMember(request, key);
    // The third argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    // Both is_object() and is_array() are false for it, which lets callers handle absent, non-text
    // and unreadable members with a single type check.
    return text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
}

// Absent, not a text and empty all give the same empty result. Use textMember() where the
// difference matters; an edit that leaves a name out clears it because of this.
std::string textOr(const json& object, const char* key)
{
    const std::string* text = textMember(object, key);
    return text ? *text : std::string();
}

// The part of an account that several JSON answers share; callers add their own members to the
// returned object. "confirmed" is constantly true, since DemoAccount has no state for an
// unconfirmed account.
json userInfoOf(const DemoAccount& account)
{
    return {{"id", account.id}, {"confirmed", true}, {"auto_registered", account.autoRegistered}};
}

// `user` must still hold its pass phrase, which becomes the verifier, and that pass phrase must be
// the one its password gives under privateKeySalt, or no later sign-in matches. The account pair
// keeps its password because message 17 hands it out sealed. Nothing is inserted into the model
// here, so a throw leaves it as it was.
DemoAccount makeAccount(std::int64_t id, const std::string& email, const std::string& firstName,
                        const std::string& lastName, const std::string& company, const TestKeyPair& user,
                        const TestKeyPair& accountPair)
{
    DemoAccount account;
    account.id = id;
    account.email = lowered(email);
    account.firstName = firstName;
    account.lastName = lastName;
    account.company = company;
    account.user = user;
    // Has to come before the pass phrase is cleared below. It is the same value verifierOf() works
    // out from the password at sign-in, only starting from the pass phrase that is already at
    // hand.
    account.loginVerifier = Crypto::toHex(Crypto::sha256(user.passPhrase));
    // The user pair is kept without what opens it: only the verifier.
    account.user.password.clear();
    account.user.passPhrase.clear();
    account.account = accountPair;
    account.accountEncryptionKey = Crypto::randomString(32);
    // An empty verifier or a short key means that a Crypto call failed. An empty verifier must not
    // be stored, because verifierOf() also returns an empty text on failure and sameSecret() would
    // call the two equal.
    if (account.loginVerifier.empty() || account.accountEncryptionKey.size() != 32)
        throw std::runtime_error("The account " + email + " could not be made");
    return account;
}

// --- Persistence (model.json, format 1) -------------------------------------

json pairToJson(const TestKeyPair& pair)
{
    json out = {{"publicKey", pair.publicKey},
                {"privateKey", pair.privateKey},
                {"privateKeySalt", pair.privateKeySalt}};
    // Only a pair that still has its password stores these two members. User pairs were cleared in
    // makeAccount(), so the model file names neither for them, and pairFromJson() reads the
    // absence back as empty texts.
    if (!pair.password.empty()) {
        out["password"] = pair.password;
        out["passPhrase"] = pair.passPhrase;
    }
    return out;
}

// The three key members are required: at() throws when one is missing, and load() reports that as
// a model that does not read. Password and pass phrase are optional, matching what pairToJson()
// leaves out.
TestKeyPair pairFromJson(const json& in)
{
    TestKeyPair pair;
    pair.publicKey = in.at("publicKey").get<std::string>();
    pair.privateKey = in.at("privateKey").get<std::string>();
    pair.privateKeySalt = in.at("privateKeySalt").get<std::string>();
    pair.password = in.value("password", std::string());
    pair.passPhrase = in.value("passPhrase", std::string());
    return pair;
}

json contactToJson(const DemoContact& contact)
{
    return {{"recordID", contact.recordID}, {"email", contact.email},     {"firstName", contact.firstName},
            {"lastName", contact.lastName}, {"company", contact.company}, {"image", contact.image},
            {"userID", contact.userID}};
}

DemoContact contactFromJson(const json& in)
{
    DemoContact contact;
    contact.recordID = in.at("recordID").get<std::uint64_t>();
    contact.email = in.at("email").get<std::string>();
    contact.firstName = in.at("firstName").get<std::string>();
    contact.lastName = in.at("lastName").get<std::string>();
    contact.company = in.at("company").get<std::string>();
    contact.image = in.at("image").get<std::string>();
    contact.userID = in.at("userID").get<std::int64_t>();
    return contact;
}

// JSON object keys are texts, so a legals type is written as its decimal digits: type 15 becomes
// the key "15", which accountFromJson() turns back with std::stoi. Every member written here is
// required when reading.
json accountToJson(const DemoAccount& account)
{
    json legals = json::object();
    for (const auto& [type, file] : account.legals)
        legals[std::to_string(type)] = file.toString();
    json book = json::array();
    for (const DemoContact& contact : account.addressBook)
        book.push_back(contactToJson(contact));
    return {{"id", account.id},
            {"email", account.email},
            {"firstName", account.firstName},
            {"lastName", account.lastName},
            {"company", account.company},
            {"autoRegistered", account.autoRegistered},
            {"user", pairToJson(account.user)},
            {"loginVerifier", account.loginVerifier},
            {"account", pairToJson(account.account)},
            {"accountEncryptionKey", account.accountEncryptionKey},
            {"legals", std::move(legals)},
            {"addressBook", std::move(book)},
            {"nextContactID", account.nextContactID}};
}

// The counterpart of accountToJson(); the two must change together. Each member is read with at(),
// so one added here without a contains() check would make models saved earlier fail to load.
DemoAccount accountFromJson(const json& in)
{
    DemoAccount account;
    account.id = in.at("id").get<std::int64_t>();
    account.email = in.at("email").get<std::string>();
    account.firstName = in.at("firstName").get<std::string>();
    account.lastName = in.at("lastName").get<std::string>();
    account.company = in.at("company").get<std::string>();
    account.autoRegistered = in.at("autoRegistered").get<bool>();
    account.user = pairFromJson(in.at("user"));
    account.loginVerifier = in.at("loginVerifier").get<std::string>();
    account.account = pairFromJson(in.at("account"));
    account.accountEncryptionKey = in.at("accountEncryptionKey").get<std::string>();
    for (const auto& [type, file] : in.at("legals").items())
        account.legals[std::stoi(type)] = Object::ID::fromString(file.get<std::string>());
    for (const json& contact : in.at("addressBook"))
        account.addressBook.push_back(contactFromJson(contact));
    account.nextContactID = in.at("nextContactID").get<std::uint64_t>();
    return account;
}

// The protobuf message is binary and JSON texts must be UTF-8, hence the Base64. wrappedKeys is
// converted by hand because the JSON library writes a map with number keys as an array of pairs,
// not as an object; plainKeys has text keys and converts by itself.
json documentToJson(const DemoDocument& document)
{
    json wrapped = json::object();
    for (const auto& [accountID, key] : document.wrappedKeys)
        wrapped[std::to_string(accountID)] = key;
    return {{"message", Crypto::toBase64(document.message.SerializeAsString(), true)},
            {"authorID", document.authorID},
            {"wrappedKeys", std::move(wrapped)},
            {"plainKeys", document.plainKeys},
            {"announced", document.announced},
            {"deleted", document.deleted},
            {"removedFor", document.removedFor},
            {"removedUsers", document.removedUsers},
            {"removedEmails", document.removedEmails}};
}

DemoDocument documentFromJson(const json& in)
{
    DemoDocument document;
    // A message that does not parse stops the whole load. This runtime_error passes through
    // load()'s handlers unchanged, since it is neither a json::exception nor a std::logic_error.
    if (!document.message.ParseFromString(Crypto::fromBase64(in.at("message").get<std::string>())))
        throw std::runtime_error("A stored document does not read");
    document.authorID = in.at("authorID").get<std::int64_t>();
    for (const auto& [accountID, key] : in.at("wrappedKeys").items())
        document.wrappedKeys[std::stoll(accountID)] = key.get<std::string>();
    document.plainKeys = in.at("plainKeys").get<std::map<std::string, std::string>>();
    document.announced = in.at("announced").get<bool>();
    document.deleted = in.at("deleted").get<bool>();
    // Absent from models saved before participants could remove documents.
    if (in.contains("removedFor"))
        document.removedFor = in.at("removedFor").get<std::set<std::int64_t>>();
    // Absent from models saved before removed participants were kept.
    if (in.contains("removedUsers"))
        document.removedUsers = in.at("removedUsers").get<std::set<std::int64_t>>();
    if (in.contains("removedEmails"))
        document.removedEmails = in.at("removedEmails").get<std::set<std::string>>();
    return document;
}

// Only the record goes into the model. The bytes are kept by DemoState under the file's
// identifier, and the constructor reads them back from there.
json fileToJson(const DemoFile& file)
{
    return {{"size", file.size},
            {"hash", file.hash},
            {"uploaderID", file.uploaderID},
            {"documentID", file.documentID.toString()}};
}

DemoFile fileFromJson(const json& in)
{
    DemoFile file;
    file.size = in.at("size").get<std::int64_t>();
    file.hash = in.at("hash").get<std::string>();
    file.uploaderID = in.at("uploaderID").get<std::int64_t>();
    file.documentID = Object::ID::fromString(in.at("documentID").get<std::string>());
    return file;
}

using EncodedEvents = std::map<std::int64_t, std::vector<std::string>>;

std::string encodedEvent(const DemoModel::EventInfo& event)
{
    return Crypto::toBase64(event.SerializeAsString(), true);
}

using EventLogs = std::map<std::int64_t, std::vector<DemoModel::EventInfo>>;

// The events of `events` that `encoded` does not have yet (the logs only
// ever grow).
EventLogs newEvents(const EventLogs& events, const EncodedEvents& encoded)
{
    EventLogs fresh;
    for (const auto& [accountID, log] : events) {
        const auto known = encoded.find(accountID);
        // The number of events already encoded serves as the position of the first new one. With 5
        // events in the log and 3 encoded, the events at positions 3 and 4 are copied. This holds
        // only while logs are appended to: an event removed or changed in place would leave the
        // stored copy out of step.
        const std::size_t have = known == encoded.end() ? 0 : known->second.size();
        if (have < log.size())
            fresh[accountID].assign(log.begin() + static_cast<std::ptrdiff_t>(have), log.end());
    }
    return fresh;
}

// Appends to whatever `encoded` holds. With an empty map it encodes whole logs, as toJson() and
// saveNow() need; with the saving thread's map it must be given only the result of newEvents(), or
// events would be stored twice.
void encode(const EventLogs& events, EncodedEvents& encoded)
{
    for (const auto& [accountID, log] : events) {
        std::vector<std::string>& list = encoded[accountID];
        for (const DemoModel::EventInfo& event : log)
            list.push_back(encodedEvent(event));
    }
}

// Everything of the model that outlives a restart (sessions and pending
// uploads do not); the events as stored.
struct Persistent
{
    // The struct refers to the caller's data and copies none of the maps, so it is built as a
    // temporary for one modelToJson() call. It is filled by position in toJson(), saveNow() and
    // saveLoop(); a new or moved member has to be changed in all three.
    const std::map<std::int64_t, DemoAccount>& accounts;
    std::int64_t nextAccountID;
    const std::map<std::string, DemoDocument>& documents;
    const std::map<std::string, DemoFile>& files;
    const EncodedEvents& events;
    std::int64_t nextEventID;
    const Object::ID& seedDocument;
};

// Takes no lock: the caller either holds the model's mutex or passes its own copies. Accounts form
// an array because each carries its number, while documents and files are keyed by identifier text
// and event logs by the account number as text, the form load() expects.
json modelToJson(const Persistent& model)
{
    json accounts = json::array();
    for (const auto& entry : model.accounts)
        accounts.push_back(accountToJson(entry.second));
    json documents = json::object();
    for (const auto& [id, document] : model.documents)
        documents[id] = documentToJson(document);
    json files = json::object();
    for (const auto& [id, file] : model.files)
        files[id] = fileToJson(file);
    json events = json::object();
    for (const auto& [accountID, log] : model.events)
        events[std::to_string(accountID)] = log;
    return {{"format", kModelFormat},
            {"accounts", std::move(accounts)},
            {"nextAccountID", model.nextAccountID},
            {"documents", std::move(documents)},
            {"files", std::move(files)},
            {"events", std::move(events)},
            {"nextEventID", model.nextEventID},
            {"seedDocument", model.seedDocument.toString()}};
}

// --- Address book ------------------------------------------------------------

json contactItem(const DemoContact& contact, const std::map<std::int64_t, DemoAccount>& accounts)
{
    // A contact who is not a user has userID 0, which matches no account because the numbers given
    // out start at 1001. The names come from the address-book entry, not from the account, so they
    // stay what the book's owner saved.
    const auto user = accounts.find(contact.userID);
    return {{"id", contact.recordID},
            {"user_id", contact.userID},
            {"confirmed", user != accounts.end()},
            {"auto_registered", user != accounts.end() && user->second.autoRegistered},
            {"firstname", contact.firstName},
            {"lastname", contact.lastName},
            {"company", contact.company},
            {"contact", contact.email},
            {"image", contact.image}};
}

// Only the wanted address is lowered, since makeAccount() stores account addresses in lower case.
// The result 0 means nobody, so callers can pass it straight to m_accounts.find() and treat the
// miss as an unknown address. The caller holds the model's mutex.
std::int64_t userIDOf(const std::string& email, const std::map<std::int64_t, DemoAccount>& accounts)
{
    const std::string wanted = lowered(email);
    for (const auto& [id, account] : accounts) {
        if (account.email == wanted)
            return id;
    }
    return 0;
}

} // namespace

// --- Construction and persistence -------------------------------------------

DemoModel::DemoModel(DemoState& state, FileStoragePeer& storage)
    : m_state(state)
    , m_storage(storage)
{
    {
        // No other thread knows the model yet; the lock keeps the rule that
        // saving runs under it.
        const std::lock_guard lock(m_mutex);
        // Only the absence of a stored model leads to seeding. One that is there but cannot be
        // read makes load() throw out of the constructor, so it is not replaced by a fresh model.
        if (const std::optional<json> stored = m_state.loadModel())
            load(*stored);
        else
            seed();
        // Brings the storage peer in line with the records just loaded. A record whose bytes the
        // state folder does not have stays in m_files, with nothing put into the storage for it.
        for (const auto& [id, file] : m_files) {
            const Object::ID fileID = Object::ID::fromString(id);
            if (const std::optional<std::string> bytes = m_state.loadFile(fileID))
                m_storage.setFile(FileServer::storedPath(fileID), *bytes);
        }
    }
    // Started last, for two reasons. The thread uses the members that load() or seed() fill, and
    // an exception from those must not meet a running std::thread, whose destructor would end the
    // program. It finds no unsaved change at first: seed() has saved its own, and load() counts
    // none.
    m_saver = std::thread([this] { saveLoop(); });
}

// The flag is set under the mutex so that the saving thread cannot test its condition, miss the
// change and then sleep through the notification. join() waits until the last write has succeeded
// or failed. No other thread may still be using the model by now.
DemoModel::~DemoModel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopSaving = true;
    }
    m_saveWake.notify_all();
    m_saver.join();
}

// The addresses are read when a request is answered, so a change shows in the next login and
// message 17. While the protocol port is empty, login passes on no RPC server.
void DemoModel::setAddresses(const Addresses& addresses)
{
    const std::lock_guard lock(m_mutex);
    m_addresses = addresses;
}

void DemoModel::setAnswerModes(const std::set<AnswerMode>& modes)
{
    const std::lock_guard lock(m_mutex);
    m_answerModes = modes;
}

// Encodes all events anew into a local map. m_encodedEvents cannot serve here: it belongs to the
// saving thread, which changes it without holding m_mutex.
nlohmann::json DemoModel::toJson() const
{
    const std::lock_guard lock(m_mutex);
    EncodedEvents events;
    encode(m_events, events);
    return modelToJson(
        {m_accounts, m_nextAccountID, m_documents, m_files, events, m_nextEventID, m_seedDocument});
}

// --- Saving ---------------------------------------------------------------------

void DemoModel::saveLater()
{
    // Only counts the change; the copy to be written is taken later. Since the caller holds
    // m_mutex until its handler returns, the saving thread cannot copy a half-made change,
    // wherever in the handler this call stands.
    ++m_changes;
    m_saveWake.notify_all();
}

void DemoModel::saveNow()
{
    // The whole model is written, so this also covers earlier changes that were only announced
    // with saveLater(). With 6 changes made and 4 saved, the number becomes 7, and after the write
    // all 7 count as saved. When the write throws, the change stays counted as unsaved.
    const std::uint64_t number = ++m_changes;
    // Rare changes: every event is encoded here, the saving thread's own
    // encodings are not touched.
    EncodedEvents events;
    encode(m_events, events);
    // m_writeMutex is taken inside while m_mutex is held, and that order is the rule; the saving
    // thread gives m_mutex up before it writes, so the two cannot block each other. If that thread
    // is in the middle of a write, this call, and with it every other request, waits for the write
    // to end.
    writeModel(modelToJson({m_accounts, m_nextAccountID, m_documents, m_files, events, m_nextEventID,
                            m_seedDocument}),
               number);
    m_savedChanges = std::max(m_savedChanges, number);
    // A flush() may be waiting for changes that this write has just put on disk, so it is woken
    // here as well as by the saving thread.
    m_saveDone.notify_all();
}

void DemoModel::writeModel(const nlohmann::json& model, std::uint64_t number)
{
    // Example: the saving thread copies the model at change 5 and lets go of the mutex, then
    // saveNow() writes change 6. When the copy of change 5 arrives, 5 <= 6 and it is dropped, so
    // the newer file is not overwritten. The caller sees an ordinary return, because its changes
    // are on disk.
    const std::lock_guard lock(m_writeMutex);
    // The saving thread's copy may be older than what saveNow() wrote
    // while it was made into text.
    if (number <= m_writtenChanges)
        return;
    m_state.saveModel(model);
    // Set only after saveModel() has returned. When that throws, the old number stays and another
    // attempt with the same change number is not skipped.
    m_writtenChanges = number;
}

bool DemoModel::flush() const
{
    std::unique_lock lock(m_mutex);
    // Example: with 8 changes made, 6 saved and 3 writes begun, the wait ends once 8 changes are
    // saved or a write numbered above 3 has failed. When nothing is unsaved, the condition holds
    // at once and no write is asked for.
    const std::uint64_t wanted = m_changes;
    // Only a write begun after this call answers it: one already under way
    // may have taken its copy, or met its fault, before the caller's change.
    const std::uint64_t begun = m_writesBegun;
    // A count rather than a flag, because several threads may flush at the same time. While it is
    // above zero the saving thread skips its pause between writes.
    ++m_flushers;
    m_saveWake.notify_all();
    m_saveDone.wait(lock, [&] { return m_savedChanges >= wanted || m_lastFailedWrite > begun; });
    --m_flushers;
    return m_savedChanges >= wanted;
}

// Each round waits for an unsaved change or the stop, pauses until kSaveInterval has passed since
// the last write, copies the model under the mutex, encodes and writes without it, then takes it
// again to record the result. The thread ends when it is told to stop and nothing is left to save,
// or when a write made during the stop fails.
void DemoModel::saveLoop()
{
    std::unique_lock lock(m_mutex);
    // Starts at the clock's epoch, which normally lies well in the past, so the first change is
    // written without a pause.
    std::chrono::steady_clock::time_point lastWrite;
    bool failing = false;
    while (true) {
        m_saveWake.wait(lock, [this] { return m_stopSaving || m_savedChanges < m_changes; });
        // The wait above ends only on the stop or on an unsaved change. With no change left it
        // must have been the stop, so this is the regular way out; a stop with changes left goes
        // on to one more write.
        if (m_savedChanges >= m_changes)
            return;
        // Changes that come close together share one write; a flush or the
        // stop does not wait.
        m_saveWake.wait_until(lock, lastWrite + kSaveInterval,
                              [this] { return m_stopSaving || m_flushers > 0; });
        // Number and copies are taken in the same hold of the mutex, so the copy contains the
        // changes up to this number and no later one. saveNow() may have written them all during
        // the pause; writeModel() then skips this copy.
        const std::uint64_t number = m_changes;
        // Writes are numbered apart from changes because a retry can carry the same change number
        // again. flush() needs to tell a write begun after its call from an older one.
        const std::uint64_t write = ++m_writesBegun;
        // The copy is made under the lock; the text, the write and the sync
        // outside it. Each event is encoded once, when it is first saved.
        const EventLogs fresh = newEvents(m_events, m_encodedEvents);
        const std::map<std::int64_t, DemoAccount> accounts = m_accounts;
        const std::map<std::string, DemoDocument> documents = m_documents;
        const std::map<std::string, DemoFile> files = m_files;
        const std::int64_t nextAccountID = m_nextAccountID;
        const std::int64_t nextEventID = m_nextEventID;
        const Object::ID seedDocument = m_seedDocument;
        // From here on requests go on changing the model while this thread works on its copies.
        // What follows may use only those locals and m_encodedEvents, which no other thread
        // touches.
        lock.unlock();
        // The encodings are kept even when the write below fails. The next round then adds only
        // events newer than these, and its file still holds the full logs.
        encode(fresh, m_encodedEvents);
        std::string failure;
        try {
            writeModel(modelToJson({accounts, nextAccountID, documents, files, m_encodedEvents, nextEventID,
                                    seedDocument}),
                       number);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        // Taken after the write, and after a failed one too. The pause therefore counts from its
        // end, and a disk that keeps failing is tried at most about five times a second, unless a
        // flush asks for more.
        lastWrite = std::chrono::steady_clock::now();
        if (failure.empty()) {
            // While this copy was being written, saveNow() may have saved a later change. Taking
            // the larger number keeps the count from going back: a copy of change 5 that ends
            // after change 6 was saved leaves it at 6.
            m_savedChanges = std::max(m_savedChanges, number);
            if (failing)
                std::fprintf(stderr, "DemoModel: the model is saved again\n");
            failing = false;
        } else {
            m_lastFailedWrite = write;
            // Once per run of failures, and at the stop, whose write was the last.
            if (!failing || m_stopSaving)
                std::fprintf(stderr, "DemoModel: the model cannot be saved: %s; %s\n", failure.c_str(),
                             m_stopSaving ? "the changes since its last save are lost" : "trying again");
            failing = true;
        }
        m_saveDone.notify_all();
        // A failed write is normally tried again, since its changes still count as unsaved. During
        // the stop it is not, or the destructor's join() would wait for as long as the disk fails.
        if (!failure.empty() && m_stopSaving)
            return;
    }
}

// Fills the empty members of a model under construction. An error halfway needs no cleaning up,
// because it leaves through the constructor and no model comes into being. Everything that can go
// wrong in reading is thrown on as std::runtime_error, the type the constructor promises.
void DemoModel::load(const nlohmann::json& model)
{
    try {
        // Checked before anything else is read, so a model of another format is reported as that
        // and not as one with a missing member.
        if (model.at("format").get<int>() != kModelFormat)
            throw std::runtime_error("The stored model has another format");
        for (const json& entry : model.at("accounts")) {
            DemoAccount account = accountFromJson(entry);
            const std::int64_t id = account.id;
            m_accounts.emplace(id, std::move(account));
        }
        m_nextAccountID = model.at("nextAccountID").get<std::int64_t>();
        for (const auto& [id, document] : model.at("documents").items())
            m_documents.emplace(id, documentFromJson(document));
        for (const auto& [id, file] : model.at("files").items())
            m_files.emplace(id, fileFromJson(file));
        for (const auto& [accountID, list] : model.at("events").items()) {
            // Creates the account's log even when the stored list is empty. The events keep their
            // stored order, oldest first, which CQ_EVENTS_LIST and newEvents() rely on.
            std::vector<EventInfo>& log = m_events[std::stoll(accountID)];
            for (const json& encoded : list) {
                EventInfo event;
                if (!event.ParseFromString(Crypto::fromBase64(encoded.get<std::string>())))
                    throw std::runtime_error("A stored event does not read");
                log.push_back(std::move(event));
            }
        }
        m_nextEventID = model.at("nextEventID").get<std::int64_t>();
        m_seedDocument = Object::ID::fromString(model.at("seedDocument").get<std::string>());
    } catch (const json::exception& error) {
        throw std::runtime_error(std::string("The stored model does not read: ") + error.what());
    } catch (const std::logic_error& error) {
        // std::stoi and std::stoll on a key that is not a number.
        throw std::runtime_error(std::string("The stored model does not read: ") + error.what());
    }
}

void DemoModel::seed()
{
    // The pairs come from a per-process memo: servers seeded again in one
    // test program pay for RSA once. The account pairs' passwords only seal
    // "encrypted_password" of message 17 and never leave the state folder.
    const auto seeded = [this](std::int64_t id, const char* login, const char* password, const char* first,
                               const char* last) {
        const std::string email = login;
        m_accounts.emplace(id, makeAccount(id, email, first, last, "",
                                           DemoSeed::keyPair(email + " user", password),
                                           DemoSeed::keyPair(email + " account", "account of " + email)));
    };
    // The accounts must exist before the seed document, which is written in the name of the first
    // one. They take the fixed numbers 1001 and 1002; m_nextAccountID starts at 1003, so
    // registrations do not collide with them.
    seeded(DemoUserID, DemoLogin, DemoPassword, "Demo", "User");
    seeded(SignerUserID, SignerLogin, SignerPassword, "Second", "Signer");
    seedDocument(m_accounts.at(DemoUserID));
    // Saved at once and not by the thread, which does not run yet. A model that cannot be written
    // therefore makes the constructor throw.
    saveNow();
}

// --- Sessions and event logs ---------------------------------------------------

const DemoModel::Session* DemoModel::sessionOf(const std::string& sessionToken) const
{
    // The result points into m_sessions. The caller must hold m_mutex and must not use the pointer
    // after login() has erased or added a session, since either can move the elements.
    if (sessionToken.empty())
        return nullptr;
    for (const Session& session : m_sessions) {
        if (sameSecret(session.sessionToken, sessionToken))
            return &session;
    }
    return nullptr;
}

// Takes the mutex itself, like the other public reads. std::mutex is not recursive, so handlers
// that already hold it must call sessionOf() instead.
bool DemoModel::knowsSession(const std::string& sessionToken) const
{
    const std::lock_guard lock(m_mutex);
    return sessionOf(sessionToken) != nullptr;
}

bool DemoModel::knowsEventToken(const std::string& eventToken) const
{
    const std::lock_guard lock(m_mutex);
    return !eventToken.empty() &&
           std::any_of(m_sessions.begin(), m_sessions.end(),
                       [&](const Session& session) { return sameSecret(session.eventToken, eventToken); });
}

std::string DemoModel::deviceOf(const std::string& token) const
{
    const std::lock_guard lock(m_mutex);
    if (token.empty())
        return {};
    for (const Session& session : m_sessions) {
        if (sameSecret(session.sessionToken, token) || sameSecret(session.eventToken, token))
            return session.deviceID;
    }
    return {};
}

// `exceptToken` is a session token although event tokens are returned; it is the causerToken of a
// Published. An empty one leaves no session out.
std::vector<std::string> DemoModel::eventTokensOf(std::int64_t accountID,
                                                  const std::string& exceptToken) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> tokens;
    for (const Session& session : m_sessions) {
        if (session.accountID == accountID && session.sessionToken != exceptToken)
            tokens.push_back(session.eventToken);
    }
    return tokens;
}

std::vector<DemoModel::Session> DemoModel::sessions() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessions;
}

std::optional<DemoAccount> DemoModel::account(std::int64_t id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_accounts.find(id);
    return found != m_accounts.end() ? std::optional<DemoAccount>(found->second) : std::nullopt;
}

std::optional<DemoAccount> DemoModel::accountByEmail(const std::string& email) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_accounts.find(userIDOf(email, m_accounts));
    return found != m_accounts.end() ? std::optional<DemoAccount>(found->second) : std::nullopt;
}

std::vector<DemoModel::EventInfo> DemoModel::events(std::int64_t accountID) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_events.find(accountID);
    return found != m_events.end() ? found->second : std::vector<EventInfo>();
}

// All recipients share one event number. With m_nextEventID at 7 and accounts 1001, 1002 and 1001
// again, both logs get event 7 once, two entries are published and the counter moves to 8. The
// numbers in one log thus rise but may have gaps. The caller holds the mutex and has to ask for
// the save itself.
void DemoModel::append(EventInfo event, const Session& causer, const std::vector<std::int64_t>& accounts,
                       std::vector<Published>& published)
{
    event.set_event_id(m_nextEventID++);
    event.set_user_id(causer.accountID);
    event.set_device_id(causer.deviceID);
    event.set_event_date(now());
    std::set<std::int64_t> done;
    for (const std::int64_t accountID : accounts) {
        if (!done.insert(accountID).second)
            continue;
        m_events[accountID].push_back(event);
        published.push_back({accountID, causer.sessionToken, event});
    }
}

// --- JSON actions ---------------------------------------------------------------

DemoModel::JsonAnswer DemoModel::accountAction(const nlohmann::json& request)
{
    const std::string* action = textMember(request, "action");
    if (!action)
        return refusal(400);
    try {
        // Has to come before the lock below: registerAccount() takes the mutex on its own, twice,
        // and lets it go while it makes the keys. All other actions run entirely under the lock.
        if (*action == "register_v2")
            return registerAccount(request);

        const std::lock_guard lock(m_mutex);
        if (*action == "login")
            return login(request);
        if (*action == "recoveryaccountpasswordmailsend") {
            // Every well-formed login gets the same answer: whether an
            // account exists is not told. Nothing is sent.
            return textMember(request, "login") ? answer(200) : refusal(400);
        }
        if (*action == "changeaccountpassword") {
            const std::string* password = textMember(request, "password");
            const std::string* newPassword = textMember(request, "newpassword");
            if (!password || !newPassword || !textMember(request, "session"))
                return refusal(400);
            const Session* caller = sessionOf(*textMember(request, "session"));
            if (!caller)
                return refusal(kSessionUnknown);
            DemoAccount& account = m_accounts.at(caller->accountID);
            // The salt stays the same for the old and the new password, so login goes on handing
            // out the same public key and salt, and only the sealed private key and the verifier
            // change. Sessions that are signed in stay so.
            const std::string salt = account.user.privateKeySalt;
            if (!sameSecret(verifierOf(*password, salt), account.loginVerifier))
                return refusal(401);
            if (newPassword->empty())
                return refusal(400);
            // The same key pair under the new password: the kernel's storage
            // key, derived from the key itself, stays.
            const std::string reencrypted =
                reencryptedPrivateKey(account.user.privateKey, Crypto::hashPassword(*password, salt),
                                      Crypto::hashPassword(*newPassword, salt));
            const std::string verifier = verifierOf(*newPassword, salt);
            // Both new values are worked out before either is stored. The private key must open
            // with the same password the verifier accepts, so a failure in one step must leave
            // both as they were.
            if (reencrypted.empty() || verifier.empty())
                return refusal(500);
            account.user.privateKey = reencrypted;
            account.loginVerifier = verifier;
            saveNow();
            return answer(200);
        }
        // All four members must be there as texts, but the names may be empty. No event is
        // appended, so other devices see the change only when they ask again, and address-book
        // entries that copied the old name keep it.
        if (*action == "changeuserflname") {
            const std::string* session = textMember(request, "session");
            const std::string* firstName = textMember(request, "firstname");
            const std::string* lastName = textMember(request, "lastname");
            const std::string* company = textMember(request, "company");
            if (!session || !firstName || !lastName || !company)
                return refusal(400);
            const Session* caller = sessionOf(*session);
            if (!caller)
                return refusal(kSessionUnknown);
            DemoAccount& account = m_accounts.at(caller->accountID);
            account.firstName = *firstName;
            account.lastName = *lastName;
            account.company = *company;
            saveLater();
            return answer(200);
        }
        // Needs no session: the signature over "data" stands in for one. The checks go from form
        // (400) to signature and time (401) to the account (404), so whether an account exists is
        // told only to a caller whose signature matched.
        if (*action == "getuniquetoken") {
            const std::string* data = textMember(request, "data");
            const std::string* signature = textMember(request, "signature");
            if (!data || !signature)
                return refusal(400);
            const json fields = json::parse(*data, nullptr, false);
            const std::string* timestamp = fields.is_object() ? textMember(fields, "timestamp") : nullptr;
            // When `fields` is not an object, both sides of the later comparison are fields.end().
            // The JSON library throws when iterators of different values are compared, so this
            // must not fall back to an iterator of another value.
            const auto user = fields.is_object() ? fields.find("user_id") : fields.end();
            // Digits only, because std::stoll would also take a sign or leading blanks. At most 18
            // digits, because every such number fits a 64-bit integer and std::stoll cannot
            // overflow.
            if (!timestamp || user == fields.end() || !user->is_number_integer() || timestamp->empty() ||
                timestamp->find_first_not_of("0123456789") != std::string::npos || timestamp->size() > 18)
                return refusal(400);
            // Calculated over the text exactly as it was sent. Writing the parsed fields out again
            // could change blanks or the order of members, and a correct signature would no longer
            // match.
            const std::string expected =
                Crypto::hmacSha256Hex(*data, ServiceSettings::defaults().uniqueTokenKey);
            if (expected.empty() || !sameSecret(expected, *signature))
                return refusal(401);
            // Early and late are treated alike and the limit itself is accepted: with our clock at
            // 1000000, timestamps from 999400 to 1000600 pass and 1000601 is refused.
            if (std::llabs(std::stoll(*timestamp) - now()) > kTokenTimeWindow)
                return refusal(401);
            if (m_accounts.count(user->get<std::int64_t>()) == 0)
                return refusal(404);
            return answer(200, {{"token", "ut-" + randomHex(16)}});
        }
        // Unknown names must be stopped here, because contactsAction() takes whatever it does not
        // recognise for delete_contacts. A new address-book action needs both an entry in this set
        // and its own branch there.
        static const std::set<std::string> contactActions = {"getpublicuserinfo", "sign_user_check_existence",
                                                             "register_contact",  "add_contacts",
                                                             "get_contacts",      "edit_contact",
                                                             "delete_contacts"};
        if (contactActions.count(*action) != 0)
            return contactsAction(*action, request);
        return refusal(404);
    } catch (const std::exception&) {
        // A handler's failure (no random bytes, the disk) is the server's.
        return refusal(500);
    }
}

DemoModel::JsonAnswer DemoModel::login(const nlohmann::json& request)
{
    const std::string* login = textMember(request, "login");
    const std::string* password = textMember(request, "password");
    if (!login || !password)
        return refusal(400);
    // An unknown address gives 0, which finds no account, so the condition below ends before it
    // looks at a verifier. The caller holds m_mutex.
    const auto found = m_accounts.find(userIDOf(*login, m_accounts));
    // A wrong password and an unknown e-mail get the same answer.
    if (found == m_accounts.end() ||
        !sameSecret(verifierOf(*password, found->second.user.privateKeySalt), found->second.loginVerifier))
        return answer(302);
    const DemoAccount& account = found->second;

    Session session;
    session.accountID = account.id;
    // A request without a device ID signs in with an empty one, so all such sign-ins of an account
    // count as the same device and replace each other's session.
    session.deviceID = textOr(request, "deviceid");
    session.sessionToken = "s-" + randomHex(16);
    session.eventToken = "e-" + randomHex(16);
    // One session per device: a new sign-in of the same device replaces it.
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const Session& s) {
                                        return s.accountID == session.accountID &&
                                               s.deviceID == session.deviceID;
                                    }),
                     m_sessions.end());
    // The tokens of a replaced session are unknown from this moment on. Nothing is saved, because
    // sessions live in memory only and devices sign in again after a restart.
    m_sessions.push_back(session);

    AccountProfile profile;
    profile.userID = account.id;
    profile.firstName = account.firstName;
    profile.lastName = account.lastName;
    profile.company = account.company;
    profile.userName = account.email;
    profile.avatar = "";
    profile.autoRegistered = account.autoRegistered;
    std::optional<std::string> rpcServer;
    if (!m_addresses.protocol.port.empty())
        rpcServer = m_addresses.protocol.address + ":" + m_addresses.protocol.port;
    json reply = accountLoginReply(profile, session.sessionToken, session.eventToken, rpcServer);
    // The private key goes out as it is stored, encrypted under the pass phrase. The device
    // derives that phrase from the password and the salt, so the key can only be opened where the
    // password is known.
    reply["cryptokeys"] = {{"public_key", account.user.publicKey},
                           {"private_key", account.user.privateKey},
                           {"private_key_salt", account.user.privateKeySalt}};
    return {200, std::move(reply), {}};
}

// Works in three steps: check the address under the lock, make two key pairs without it, then
// check again and insert under it. The new account gets no session; the client has to sign in
// afterwards.
DemoModel::JsonAnswer DemoModel::registerAccount(const nlohmann::json& request)
{
    const std::string* login = textMember(request, "login");
    const std::string* password = textMember(request, "password");
    const std::string* firstName = textMember(request, "firstname");
    const std::string* lastName = textMember(request, "lastname");
    const auto agreed = request.find("i_agree_terms_and_conditions");
    // The agreement must be the JSON boolean true; a text "true" or the number 1 is refused like a
    // missing member.
    if (!login || login->find('@') == std::string::npos || !password || password->empty() || !firstName ||
        !lastName || agreed == request.end() || !agreed->is_boolean() || !agreed->get<bool>())
        return refusal(400);
    const std::string company = textOr(request, "company");
    {
        const std::lock_guard lock(m_mutex);
        if (userIDOf(*login, m_accounts) != 0)
            return answer(310);
    }
    // RSA outside the lock: only this peer's thread waits for it.
    const TestKeyPair user = TestKeys::make(*password);
    // The account pair gets a random password of its own, independent of the user's. The user's
    // devices receive it sealed in message 17, so a changed sign-in password leaves this pair
    // alone.
    const TestKeyPair accountPair = TestKeys::make(Crypto::randomString(32));

    const std::lock_guard lock(m_mutex);
    // Another thread may have registered the same address while the keys were being made. The
    // later one gets the same 310 as if the address had been taken from the start.
    if (userIDOf(*login, m_accounts) != 0)
        return answer(310);
    const std::int64_t id = m_nextAccountID;
    // makeAccount() may throw, so the counter moves only after the account is in place, and a
    // failure uses up no number.
    m_accounts.emplace(id, makeAccount(id, *login, *firstName, *lastName, company, user, accountPair));
    ++m_nextAccountID;
    // When the model cannot be written, the account is taken out again and its number returned: if
    // 1003 fails, the next registration gets 1003. The lock is held throughout, so no other
    // request sees the account in between. The rethrow becomes a 500 in accountAction().
    try {
        saveNow();
    } catch (...) {
        m_accounts.erase(id);
        --m_nextAccountID;
        throw;
    }
    return answer(200);
}

// Runs under the lock taken by accountAction(), which has also checked that `action` is one of the
// address-book names; the last part relies on that.
DemoModel::JsonAnswer DemoModel::contactsAction(const std::string& action, const nlohmann::json& request)
{
    const std::string* sessionToken = textMember(request, "session");
    if (!sessionToken)
        return refusal(400);
    const Session* caller = sessionOf(*sessionToken);
    if (!caller)
        return refusal(kSessionExpired);
    DemoAccount& account = m_accounts.at(caller->accountID);

    if (action == "getpublicuserinfo") {
        const std::string* userID = textMember(request, "userid");
        // The number comes as text here, unlike in getuniquetoken. The limits are the same: digits
        // only and at most 18 of them, so std::stoll can neither fail nor overflow.
        if (!userID || userID->empty() || userID->size() > 18 ||
            userID->find_first_not_of("0123456789") != std::string::npos)
            return refusal(400);
        const auto found = m_accounts.find(std::stoll(*userID));
        if (found == m_accounts.end())
            return refusal(404);
        const DemoAccount& user = found->second;
        json info = userInfoOf(user);
        info["firstname"] = user.firstName;
        info["lastname"] = user.lastName;
        info["company"] = user.company;
        info["username"] = user.email;
        info["avatar"] = "";
        return answer(200, {{"userinfo", std::move(info)}});
    }
    if (action == "sign_user_check_existence") {
        const std::string* emails = textMember(request, "emails");
        if (!emails)
            return refusal(400);
        json found = json::object();
        for (const std::string& email : Crypto::split(*emails, ',')) {
            const auto user = m_accounts.find(userIDOf(email, m_accounts));
            json entry = {{"existing", user != m_accounts.end()}};
            if (user != m_accounts.end())
                entry["user_info"] = userInfoOf(user->second);
            // Keyed by the address as it was sent, although the lookup ignores case, so the client
            // finds its own spelling in the answer. An address given twice ends up as one entry.
            found[email] = std::move(entry);
        }
        return answer(200, {{"emails", std::move(found)}});
    }
    // Creates nothing. A known address is answered 310 with the user's details, as HTTP 200 with
    // the code in "response"; an unknown one is a 404.
    if (action == "register_contact") {
        const std::string* email = textMember(request, "contact");
        if (!email)
            return refusal(400);
        const auto user = m_accounts.find(userIDOf(*email, m_accounts));
        // No accounts are made for contacts here.
        if (user == m_accounts.end())
            return refusal(404);
        json details = userInfoOf(user->second);
        details["userid"] = user->second.id;
        return answer(310, {{"responsedetails", std::move(details)}});
    }
    if (action == "get_contacts") {
        json items = json::array();
        for (const DemoContact& contact : account.addressBook)
            items.push_back(contactItem(contact, m_accounts));
        return answer(200, {{"contacts", std::move(items)}});
    }
    if (action == "add_contacts") {
        const json added = parsedMember(request, "contacts");
        if (!added.is_object())
            return refusal(400);
        // All items are checked before the first one is used, so one bad entry refuses the whole
        // request.
        for (const auto& [email, item] : added.items()) {
            if (email.empty() || !item.is_object())
                return refusal(400);
        }
        // Works on copies of the book and the counter, which replace the originals only at the
        // end. An exception on the way leaves the account unchanged.
        std::vector<DemoContact> book = account.addressBook;
        std::uint64_t nextID = account.nextContactID;
        json reply = json::object();
        // An address already in the book is not overwritten; the answer carries its stored record.
        // With record 3 for a known address and the next number at 4, a request with that address
        // and a new one answers records 3 and 4 and leaves the counter at 5.
        for (const auto& [email, item] : added.items()) {
            const std::string wanted = lowered(email);
            auto entry = std::find_if(book.begin(), book.end(),
                                      [&wanted](const DemoContact& c) { return lowered(c.email) == wanted; });
            if (entry == book.end()) {
                DemoContact contact;
                contact.recordID = nextID++;
                contact.email = email;
                contact.firstName = textOr(item, "firstname");
                contact.lastName = textOr(item, "lastname");
                contact.company = textOr(item, "company");
                contact.image = textOr(item, "image");
                contact.userID = userIDOf(email, m_accounts);
                book.push_back(std::move(contact));
                // push_back may have moved the elements, so the iterator from the search is no
                // longer usable and is set again to the new last entry.
                entry = std::prev(book.end());
            }
            reply[email] = contactItem(*entry, m_accounts);
        }
        account.addressBook = std::move(book);
        account.nextContactID = nextID;
        saveLater();
        return answer(200, {{"contacts", std::move(reply)}});
    }
    if (action == "edit_contact") {
        const json contact = parsedMember(request, "contact");
        const auto id = contact.is_object() ? contact.find("id") : contact.end();
        // The parser stores integers without a minus sign as unsigned, so a negative, fractional
        // or text "id" is refused here, before get() is used on it.
        if (id == contact.end() || !id->is_number_unsigned())
            return refusal(400);
        const auto entry =
            std::find_if(account.addressBook.begin(), account.addressBook.end(),
                         [&](const DemoContact& c) { return c.recordID == id->get<std::uint64_t>(); });
        if (entry == account.addressBook.end())
            return refusal(404);
        // The address is replaced only by a non-empty one, and the user it belongs to is looked up
        // again with it, so that email and userID stay in step.
        if (const std::string* email = textMember(contact, "contact"); email && !email->empty()) {
            entry->email = *email;
            entry->userID = userIDOf(*email, m_accounts);
        }
        // These four are taken as sent, and one that is missing becomes empty. A client has to
        // send all of them, even to change just one.
        entry->firstName = textOr(contact, "firstname");
        entry->lastName = textOr(contact, "lastname");
        entry->company = textOr(contact, "company");
        entry->image = textOr(contact, "image");
        saveLater();
        return answer(200);
    }
    // delete_contacts
    const json items = parsedMember(request, "contacts");
    if (!items.is_array())
        return refusal(400);
    // The record numbers are gathered first, so a malformed item refuses the request before
    // anything is removed. Numbers not in the book are ignored. nextContactID does not go back, so
    // a late edit of a removed record gets a 404 and does not hit a newer contact.
    std::set<std::uint64_t> ids;
    for (const json& item : items) {
        const auto id = item.is_object() ? item.find("id") : item.end();
        if (id == item.end() || !id->is_number_unsigned())
            return refusal(400);
        ids.insert(id->get<std::uint64_t>());
    }
    auto& book = account.addressBook;
    book.erase(std::remove_if(book.begin(), book.end(),
                              [&](const DemoContact& c) { return ids.count(c.recordID) != 0; }),
               book.end());
    saveLater();
    return answer(200);
}

// --- Protocol messages ------------------------------------------------------------

DemoModel::ProtocolAnswer DemoModel::protocolRequest(const corequill::CoreQuillRequest& request)
{
    const std::lock_guard lock(m_mutex);
    ProtocolAnswer answer;
    // The session is looked up again although knowsSession() accepted it: the mutex was free in
    // between, and a new sign-in of the same device may have replaced it.
    const Session* caller = sessionOf(request.session_id());
    if (!caller) {
        answer.reply = ProtocolPeer::replyTo(request, 401);
        return answer;
    }
    // A copy: a handler may change the session list.
    const Session session = *caller;
    try {
        // Switching on an int lets numbers that are no known message type reach the default
        // branch, which answers 404. A new type needs a label here and a case in the handler it is
        // sent to.
        switch (static_cast<int>(request.message_type())) {
        case corequill::CQ_USER_INFO:
        case corequill::CQ_ACCOUNT_STATUS:
        case corequill::CQ_UPDATE_INFO:
        case corequill::CQ_LEGALS_UPDATE:
        case corequill::CQ_LEGALS_LIST:
        case corequill::CQ_CONTACTS_UPDATE:
        case corequill::CQ_CONTACTS_DELETE:
        case corequill::CQ_EVENTS_LIST:
            return accountRequest(session, request);
        case corequill::CQ_FILE_DELETE:
        case corequill::CQ_FILE_UPLOAD:
        case corequill::CQ_FILE_UPLOAD_APPROVE:
        case corequill::CQ_FILE_DOWNLOAD:
        case corequill::CQ_FILE_CHECK:
            return fileRequest(session, request);
        case corequill::CQ_DOCUMENT_ID_LIST:
        case corequill::CQ_DOCUMENT_INFO:
        case corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID:
        case corequill::CQ_DOCUMENT_CREATE:
        case corequill::CQ_DOCUMENT_DELETE:
        case corequill::CQ_DOCUMENT_CHANGE_PARENT:
        case corequill::CQ_FOLDER_CREATE:
        case corequill::CQ_FOLDERS_TREE:
        case corequill::CQ_DOCUMENT_FIELD_UPDATE:
        case corequill::CQ_DOCUMENT_FIELD_DELETE:
        case corequill::CQ_DOCUMENT_USER_INVITE:
        case corequill::CQ_DOCUMENT_USER_UPDATE:
        case corequill::CQ_DOCUMENT_USER_DELETE:
        case corequill::CQ_DOCUMENT_UNSUBSCRIBE:
        case corequill::CQ_DOCUMENT_SWITCH_STATE:
        case corequill::CQ_DOCUMENT_MARK_AS_READ:
        case corequill::CQ_DOCUMENT_SIGN_ORDER:
        case corequill::CQ_MESSAGE_SEND:
            return documentRequest(session, request);
        default:
            answer.reply = ProtocolPeer::replyTo(request, 404);
            return answer;
        }
    } catch (const std::exception&) {
        answer = {};
        answer.reply = ProtocolPeer::replyTo(request, 500);
        return answer;
    }
}

DemoModel::ProtocolAnswer DemoModel::accountRequest(const Session& caller,
                                                    const corequill::CoreQuillRequest& request)
{
    ProtocolAnswer answer;
    // Starts from the plain reply to the request. A case then either fills in its body or replaces
    // the whole reply with an error. `reply` refers to answer.reply, so such an assignment is what
    // the caller receives.
    answer.reply = ProtocolPeer::replyTo(request);
    corequill::CoreQuillResponse& reply = answer.reply;
    DemoAccount& account = m_accounts.at(caller.accountID);

    switch (request.message_type()) {
    case corequill::CQ_USER_INFO: {
        auto* body = reply.mutable_user_info();
        body->set_error_code(0);
        for (const std::int64_t id : request.user_info().user_id_list()) {
            auto* entry = body->add_user_info_list();
            entry->set_user_id(id);
            const auto user = m_accounts.find(id);
            if (user == m_accounts.end()) {
                // An unknown account fails only its own entry. The others are still answered, in
                // the order they were asked for.
                entry->set_error_code(404);
                continue;
            }
            entry->set_account_status(corequill::User_Active);
            // The account pair's key, not the one from login: document content keys are wrapped
            // for this pair.
            entry->set_public_key(user->second.account.publicKey);
            entry->set_error_code(200);
        }
        break;
    }
    case corequill::CQ_ACCOUNT_STATUS: {
        std::string sealedPassword;
        std::string sealedKey;
        // Builds a chain a device can open step by step. Its user private key opens the account
        // password, that password opens the account private key sent below, and this key opens the
        // account encryption key. Both values are sealed before the body is begun, so a failure
        // answers a plain 500.
        if (!Crypto::encryptWithPublicKey(account.account.password, account.user.publicKey, sealedPassword) ||
            !Crypto::encryptWithPublicKey(account.accountEncryptionKey, account.account.publicKey,
                                          sealedKey)) {
            reply = ProtocolPeer::replyTo(request, 500);
            break;
        }
        auto* body = reply.mutable_account_status();
        body->set_error_code(0);
        body->set_username(account.email);
        body->set_account_status(corequill::User_Active);
        body->set_encrypted_password(sealedPassword);
        body->set_public_key(account.account.publicKey);
        body->set_private_key(account.account.privateKey);
        body->set_private_key_salt(account.account.privateKeySalt);
        body->set_account_encryption_key(sealedKey);
        auto* api = body->add_api_servers();
        api->set_address(m_addresses.protocol.address);
        api->set_port(m_addresses.protocol.port);
        auto* push = body->add_notification_servers();
        push->set_address(m_addresses.push.address);
        push->set_port(m_addresses.push.port);
        break;
    }
    case corequill::CQ_UPDATE_INFO: {
        // No update: the newest version is the one asking.
        auto* body = reply.mutable_update_info();
        body->set_error_code(0);
        body->set_latest_version(request.update_info().app_version());
        break;
    }
    case corequill::CQ_LEGALS_UPDATE: {
        if (!request.has_legals_update() || !request.legals_update().has_file()) {
            reply = ProtocolPeer::replyTo(request, 400);
            break;
        }
        const auto& body = request.legals_update();
        const Object::ID file = idFromProto(body.file());
        // A type other than initials or signature, and a file the server does not hold, get the
        // same 404. The image therefore has to be uploaded before it can be named here.
        if ((body.type() != corequill::LEGALS_INITIALS && body.type() != corequill::LEGALS_SIGNATURE) ||
            m_files.count(file.toString()) == 0) {
            reply = ProtocolPeer::replyTo(request, 404);
            break;
        }
        // One image per type: a new one takes the place of the old. Only the reference changes;
        // the file it named before stays in m_files.
        account.legals[body.type()] = file;
        EventInfo event;
        event.set_event_type(ServerEventType::LegalsChanged);
        event.mutable_field()->set_field_type(body.type());
        idToProto(file, *event.mutable_field()->mutable_file_id());
        event.mutable_user()->set_user_id(account.id);
        append(std::move(event), caller, {account.id}, answer.published);
        reply.mutable_legals_update()->set_error_code(0);
        saveLater();
        break;
    }
    case corequill::CQ_LEGALS_LIST: {
        const auto& asked = request.legals_list().type();
        auto* body = reply.mutable_legals_list();
        body->set_error_code(0);
        for (const auto& [type, file] : account.legals) {
            // An empty list of types asks for all of them. The map is sorted by type, so initials
            // (15) come before the signature (16).
            if (!asked.empty() && std::find(asked.begin(), asked.end(), type) == asked.end())
                continue;
            auto* entry = body->add_files();
            entry->set_type(type);
            entry->set_metadata("");
            idToProto(file, *entry->mutable_file());
        }
        break;
    }
    case corequill::CQ_CONTACTS_UPDATE:
    case corequill::CQ_CONTACTS_DELETE: {
        // Saving and removing share one path because both read a JSON list, work on a copy of the
        // book and report the change with one event; this flag picks the part that differs.
        const bool update = request.message_type() == corequill::CQ_CONTACTS_UPDATE;
        if (update ? !request.has_contacts_update() : !request.has_contacts_delete()) {
            reply = ProtocolPeer::replyTo(request, 400);
            break;
        }
        std::string text =
            update ? request.contacts_update().contacts() : request.contacts_delete().contacts();
        const json list = json::parse(text, nullptr, false);
        // JSON null counts as an empty list, over which the loop below makes no round. Text that
        // is not JSON comes back as a discarded value, which is neither an array nor null, and is
        // refused.
        if (!list.is_array() && !list.is_null()) {
            reply = ProtocolPeer::replyTo(request, 400);
            break;
        }
        // Changes go to a copy, so an unreadable item in the middle of the list answers 400 and
        // leaves the stored book as it was, including the items already handled.
        std::vector<DemoContact> book = account.addressBook;
        std::uint64_t nextID = account.nextContactID;
        bool readable = true;
        // The savings applied, which the event tells the other devices; those
        // left out were of records removed since.
        json applied = json::array();
        for (const json& item : list) {
            if (update) {
                if (item.is_null())
                    continue;
                if (!item.is_object()) {
                    readable = false;
                    break;
                }
                const std::string email = textOr(item, "email");
                const auto userID = item.find("userid");
                const std::int64_t user =
                    userID != item.end() && userID->is_number_integer() ? userID->get<std::int64_t>() : 0;
                // An item with neither an address nor a user cannot be matched to a contact. It is
                // passed over rather than refused and, like a null item, does not enter `applied`.
                if (email.empty() && user == 0)
                    continue;
                // A saving that names its record updates that record only
                // while the book holds it: sent late, after another device
                // removed it, it must not add the address back.
                const auto record = item.find("id");
                const std::uint64_t recordID =
                    record != item.end() && record->is_number_unsigned() ? record->get<std::uint64_t>() : 0;
                if (recordID != 0 && std::none_of(book.begin(), book.end(), [recordID](const DemoContact& c) {
                        return c.recordID == recordID;
                    }))
                    continue;
                applied.push_back(item);
                // An address decides when the item has one, ignoring case; only without it is the
                // user number compared. For a contact already in the book just the names, the
                // company and the image change below.
                auto entry = std::find_if(book.begin(), book.end(), [&](const DemoContact& c) {
                    return email.empty() ? c.userID == user : lowered(c.email) == lowered(email);
                });
                if (entry == book.end()) {
                    book.emplace_back();
                    entry = std::prev(book.end());
                    entry->recordID = nextID++;
                    entry->email = email;
                    entry->userID = user != 0 ? user : userIDOf(email, m_accounts);
                }
                entry->firstName = textOr(item, "firstname");
                entry->lastName = textOr(item, "lastname");
                entry->company = textOr(item, "company");
                // The picture is called "avatar" in these messages but "image" in the JSON
                // address-book actions; both end up in the same field.
                entry->image = textOr(item, "avatar");
            } else if (item.is_number_integer()) {
                const auto user = item.get<std::int64_t>();
                book.erase(std::remove_if(book.begin(), book.end(),
                                          [&](const DemoContact& c) { return c.userID == user; }),
                           book.end());
            } else if (item.is_string()) {
                const std::string email = lowered(item.get<std::string>());
                book.erase(std::remove_if(book.begin(), book.end(),
                                          [&](const DemoContact& c) { return lowered(c.email) == email; }),
                           book.end());
            } else {
                readable = false;
                break;
            }
        }
        if (!readable) {
            reply = ProtocolPeer::replyTo(request, 400);
            break;
        }
        account.addressBook = std::move(book);
        account.nextContactID = nextID;
        // Example: of three savings, one names a record removed earlier. `applied` then has 2
        // items against 3, and the event carries only those two. When every item was applied, the
        // event keeps the text exactly as the client sent it.
        if (update && applied.size() != list.size()) {
            // Some savings were of removed records: the event tells the rest,
            // and nothing when none is left.
            reply.mutable_contacts_update()->set_error_code(0);
            if (applied.empty())
                break;
            text = applied.dump();
        }
        EventInfo event;
        event.set_event_type(update ? ServerEventType::ContactsSaved : ServerEventType::ContactsRemoved);
        // Clients take only events that name a document; an account's event
        // names the empty one.
        CQ::idToProto(CQ::Object::ID(), *event.mutable_document_id());
        // The event carries the JSON list itself, so the user's other devices can repeat the
        // change without fetching the whole book.
        event.mutable_field()->set_string_data(text);
        append(std::move(event), caller, {account.id}, answer.published);
        if (update)
            reply.mutable_contacts_update()->set_error_code(0);
        else
            reply.mutable_contacts_delete()->set_error_code(0);
        saveLater();
        break;
    }
    case corequill::CQ_EVENTS_LIST: {
        const std::int64_t last = request.events_list().last_event_id();
        const std::int64_t asked = request.events_list().events_limit();
        // The request's limit counts only when it lies between 1 and kMostEvents: 50 stays 50,
        // while 0 and 5000 both become 999.
        const std::int64_t limit = asked > 0 ? std::min(asked, kMostEvents) : kMostEvents;
        auto* body = reply.mutable_events_list();
        body->set_error_code(0);
        const auto log = m_events.find(account.id);
        if (log == m_events.end())
            break;
        // Goes through the log from the oldest event on. With events 1 to 10, a last number of 4
        // and a limit of 3, the answer holds 5, 6 and 7, and the client asks next with 7. Without
        // rising numbers in the log this paging would skip events.
        for (const EventInfo& event : log->second) {
            if (body->event_info_list_size() >= limit)
                break;
            if (event.event_id() > last)
                *body->add_event_info_list() = event;
        }
        break;
    }
    // The types protocolRequest() sends here all have a case above. One added only to that switch
    // would end up here and be answered 404.
    default:
        reply = ProtocolPeer::replyTo(request, 404);
        break;
    }
    return answer;
}

} // namespace CQ::Test
