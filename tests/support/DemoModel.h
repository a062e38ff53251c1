#pragma once

#include "foundation/Object.h"
#include "protobuf/corequill/corequill_message.pb.h"
#include "protocol/Endpoint.h"
#include "protocol/ServerEventType.h"
#include "support/FaultPlan.h"
#include "support/TestKeys.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace CQ::Test {

class DemoState;
class FileStoragePeer;

/// An address-book entry of an account.
struct DemoContact
{
    std::uint64_t recordID = 0;
    std::string email;
    std::string firstName;
    std::string lastName;
    std::string company;
    std::string image;
    /// The account of that e-mail; 0 when it is not a user.
    std::int64_t userID = 0;
};

/// An account. The password itself is never kept: `loginVerifier` is the hex
/// SHA-256 of the pass phrase the password gives under the user pair's salt.
struct DemoAccount
{
    std::int64_t id = 0;
    std::string email;
    std::string firstName;
    std::string lastName;
    std::string company;
    bool autoRegistered = false;
    /// The user pair ("cryptokeys" of login); password and pass phrase empty.
    TestKeyPair user;
    std::string loginVerifier;
    /// The account pair of message 17; its password is the account password.
    TestKeyPair account;
    std::string accountEncryptionKey;
    /// Legals type (15 initials, 16 signature) -> image file.
    std::map<int, Object::ID> legals;
    std::vector<DemoContact> addressBook;
    std::uint64_t nextContactID = 1;
};

/// A document as the server keeps it.
struct DemoDocument
{
    /// Identifier, parent, fields, participants (field 18; the author's entry
    /// has role 1), state, type, sign order, share identifier; never an
    /// encryption key.
    corequill::Document message;
    std::int64_t authorID = 0;
    /// Account -> the content key wrapped for that account's account key.
    std::map<std::int64_t, std::string> wrappedKeys;
    /// E-mail -> the plain content key an e-mail invitation carried.
    std::map<std::string, std::string> plainKeys;
    /// The creation event (DocumentCreated) was appended.
    bool announced = false;
    bool deleted = false;
    /// Participants who took the completed document off their own list; the
    /// others still see it.
    std::set<std::int64_t> removedFor;
    /// Participants taken off the document: a change of participants does
    /// not list them again (they would have no content key), an invitation
    /// does.
    std::set<std::int64_t> removedUsers;
    std::set<std::string> removedEmails;
};

/// A file the server holds (bytes in the state folder and the storage peer).
struct DemoFile
{
    std::int64_t size = 0;
    /// Lower-case hex MD5 of the encrypted bytes.
    std::string hash;
    std::int64_t uploaderID = 0;
    Object::ID documentID;
};

/// The development server's model: accounts with their key material,
/// sessions, documents with fields and participants, files, and one event
/// log per account. It answers every account-service and product-API action
/// and every protocol message from that model; DemoServer only carries them.
///
/// Refusals are the peers' own answers (400 malformed, 401 unknown session
/// or wrong secret, 403 not allowed, 404 missing object) and never change
/// the model. Events are appended to the logs of the accounts they concern
/// and handed back as Published for the push channel.
///
/// Saving: a change is answered at once and written behind by the model's
/// saving thread, which writes the whole model (DemoState::saveModel) from
/// a copy taken under the mutex, at most once every kSaveInterval: changes
/// close together share one write, and no request waits for one. A new
/// account and a password change, which a device cannot do without, are
/// written before their answer. flush() waits for the changes made so far;
/// the destructor writes what is left, so a server that stops, restarts or
/// is stopped by a signal keeps every change it answered. A process killed
/// outright loses what it answered since its last write: at most the last
/// kSaveInterval and the write then running. Held files are written
/// before the answer that names them.
///
/// Thread-safety: every public operation takes the model's mutex; callers
/// (the peers' I/O threads) never hold another lock. Key generation for a
/// registration and the saving thread's writes run outside it.
class DemoModel
{
public:
    using EventInfo = corequill::EventListResponse::EventInfo;

    /// Where the peers are; what login, 17 and the file messages hand out.
    struct Addresses
    {
        Endpoint protocol;
        Endpoint push;
        /// "https://127.0.0.1:<port>" of the file storage.
        std::string storageBase;
    };

    /// An event for the push channel: to every session of `accountID` but
    /// the one whose session token is `causerToken`.
    struct Published
    {
        std::int64_t accountID = 0;
        std::string causerToken;
        EventInfo event;
    };

    struct JsonAnswer
    {
        int httpStatus = 200;
        nlohmann::json body;
        std::vector<Published> published;
    };

    struct ProtocolAnswer
    {
        corequill::CoreQuillResponse reply;
        std::vector<Published> published;
    };

    /// One signed-in device.
    struct Session
    {
        std::int64_t accountID = 0;
        std::string deviceID;
        std::string sessionToken;
        std::string eventToken;
    };

    static constexpr std::int64_t DemoUserID = 1001;
    static constexpr std::int64_t SignerUserID = 1002;
    static constexpr const char* DemoLogin = "demo@tolvenard.test";
    static constexpr const char* DemoPassword = "quill-demo-1";
    static constexpr const char* SignerLogin = "signer@tolvenard.test";
    static constexpr const char* SignerPassword = "quill-demo-2";
    static constexpr const char* SeedDocumentName = "Welcome to Tolvenard Quill";
    /// The saving thread writes the model at most this often.
    static constexpr std::chrono::milliseconds kSaveInterval{200};

    /// Loads the model from `state`, or seeds a new one (the demo and signer
    /// accounts, the seed document) and saves it; held files are put into
    /// `storage` at FileServer::storedPath(). Throws std::runtime_error when
    /// the stored model cannot be read or seeding fails.
    DemoModel(DemoState& state, FileStoragePeer& storage);
    /// Writes the changes not yet written (said on standard error when it
    /// cannot), then stops the saving thread.
    ~DemoModel();
    DemoModel(const DemoModel&) = delete;
    DemoModel& operator=(const DemoModel&) = delete;

    void setAddresses(const Addresses& addresses);
    /// The answers to give where the protocol leaves them open (see
    /// AnswerMode); none at first: the model's own.
    void setAnswerModes(const std::set<AnswerMode>& modes);

    /// One account-service or product-API action (the peer checked the
    /// signature and that "action" is a text).
    [[nodiscard]] JsonAnswer accountAction(const nlohmann::json& request);
    /// One protocol request whose session token knowsSession() accepted.
    [[nodiscard]] ProtocolAnswer protocolRequest(const corequill::CoreQuillRequest& request);

    [[nodiscard]] bool knowsSession(const std::string& sessionToken) const;
    [[nodiscard]] bool knowsEventToken(const std::string& eventToken) const;
    /// The device ID the session of `token` (a session or an event token)
    /// signed in with; empty when no session has it.
    [[nodiscard]] std::string deviceOf(const std::string& token) const;
    /// The event tokens of the account's sessions but `exceptToken`'s device.
    [[nodiscard]] std::vector<std::string> eventTokensOf(std::int64_t accountID,
                                                         const std::string& exceptToken) const;

    // Reads for tests and the program (copies).
    [[nodiscard]] std::optional<DemoAccount> account(std::int64_t id) const;
    [[nodiscard]] std::optional<DemoAccount> accountByEmail(const std::string& email) const;
    [[nodiscard]] std::optional<DemoDocument> document(const Object::ID& id) const;
    [[nodiscard]] std::vector<Object::ID> documentsVisibleTo(std::int64_t accountID) const;
    [[nodiscard]] std::optional<DemoFile> file(const Object::ID& id) const;
    /// The file is lost as a failed disk would lose it: the held file (its
    /// record, its bytes in the state folder and in the storage) and an
    /// upload of it under way are forgotten, with nothing said to anyone.
    /// Documents that name it keep naming it; from now on every file request
    /// for it answers 404. True when the server held it.
    bool loseFile(const Object::ID& id);
    [[nodiscard]] std::vector<EventInfo> events(std::int64_t accountID) const;
    [[nodiscard]] std::vector<Session> sessions() const;
    /// The seed document's identifier.
    [[nodiscard]] Object::ID seedDocument() const;

    /// Has every change made so far written, and returns once it is on disk
    /// (true), or once a write after the call failed (false). Any thread.
    bool flush() const;

    /// The whole persistent model (format 1).
    [[nodiscard]] nlohmann::json toJson() const;

    /// The model's own consistency check; one line per thing found wrong,
    /// empty when it holds together: the stored model is the one in memory;
    /// sessions, authors, key holders and uploaders are accounts; account
    /// numbers and event numbers stay below the next ones; each account's
    /// events rise; every held file is in the storage with its size and hash.
    [[nodiscard]] std::vector<std::string> inconsistencies() const;

private:
    // DemoModelAccounts.cpp: construction, persistence, seeding,
    // accounts, sessions, contacts, legals, event logs, 16 17 18 112 113 120
    // 121 128.
    void load(const nlohmann::json& model);
    void seed();
    /// A change for the saving thread to write. Under m_mutex.
    void saveLater();
    /// Writes the model before the change is answered; throws
    /// std::runtime_error when it cannot. Under m_mutex.
    void saveNow();
    /// The saving thread.
    void saveLoop();
    /// Writes `model` as it stood after change `number`, unless a later one
    /// is on disk already. Throws std::runtime_error when it cannot.
    void writeModel(const nlohmann::json& model, std::uint64_t number);
    [[nodiscard]] const Session* sessionOf(const std::string& sessionToken) const;
    /// Appends `event` (id, date, causer filled here) to each account's log.
    void append(EventInfo event, const Session& causer, const std::vector<std::int64_t>& accounts,
                std::vector<Published>& published);
    [[nodiscard]] JsonAnswer login(const nlohmann::json& request);
    [[nodiscard]] JsonAnswer registerAccount(const nlohmann::json& request);
    [[nodiscard]] JsonAnswer contactsAction(const std::string& action, const nlohmann::json& request);
    [[nodiscard]] ProtocolAnswer accountRequest(const Session& caller,
                                                const corequill::CoreQuillRequest& request);

    // DemoModelDocuments.cpp: the document, folder, field, participant and
    // file requests and CQ_MESSAGE_SEND, and the seed document.
    [[nodiscard]] ProtocolAnswer documentRequest(const Session& caller,
                                                 const corequill::CoreQuillRequest& request);
    [[nodiscard]] ProtocolAnswer fileRequest(const Session& caller,
                                             const corequill::CoreQuillRequest& request);
    [[nodiscard]] bool visibleTo(const DemoDocument& document, const DemoAccount& account) const;
    /// The document's key for `account` (wrapping a plain e-mail key now).
    [[nodiscard]] std::string keyFor(DemoDocument& document, const DemoAccount& account);
    [[nodiscard]] std::vector<std::int64_t> concernedBy(const DemoDocument& document) const;
    void seedDocument(const DemoAccount& author);

    DemoState& m_state;
    FileStoragePeer& m_storage;
    mutable std::mutex m_mutex;
    Addresses m_addresses;
    std::set<AnswerMode> m_answerModes;
    std::map<std::int64_t, DemoAccount> m_accounts;
    std::int64_t m_nextAccountID = 1003;
    std::map<std::string, DemoDocument> m_documents; // by Object::ID::toString()
    std::map<std::string, DemoFile> m_files;
    struct PendingUpload
    {
        std::int64_t size = 0;
        std::string hash;
        std::int64_t accountID = 0;
        Object::ID documentID;
    };
    std::map<std::string, PendingUpload> m_pendingUploads; // memory only
    std::map<std::int64_t, std::vector<EventInfo>> m_events;
    std::int64_t m_nextEventID = 1;
    Object::ID m_seedDocument;
    std::vector<Session> m_sessions; // memory only

    // Saving; under m_mutex unless said.
    mutable std::condition_variable m_saveWake; // the saving thread waits
    mutable std::condition_variable m_saveDone; // flush() waits
    std::uint64_t m_changes = 0;                // changes made
    std::uint64_t m_savedChanges = 0;           // of them on disk
    std::uint64_t m_writesBegun = 0;            // writes the saving thread started
    std::uint64_t m_lastFailedWrite = 0;        // the number of the last that failed
    mutable int m_flushers = 0;
    bool m_stopSaving = false;
    // The events as stored, encoded once each; the saving thread's own.
    std::map<std::int64_t, std::vector<std::string>> m_encodedEvents;
    // Held around each write of model.json; m_mutex is never taken under it.
    std::mutex m_writeMutex;
    std::uint64_t m_writtenChanges = 0; // under m_writeMutex: the change on disk
    std::thread m_saver;
};

} // namespace CQ::Test
