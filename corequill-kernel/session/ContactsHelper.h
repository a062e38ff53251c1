#pragma once

#include "documents/ContactDirectory.h"
#include "foundation/BroadcasterImpl.h"
#include "foundation/Shareton.h"
#include "protocol/HttpRequest.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "storage/SQLRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

class ContactsStorage;

/// The contacts service: the signed-in user's address book (a local mirror
/// of the product API's list) and the account service's questions about
/// other people. The interface reaches it through Contacts; the document
/// model finds it as its ContactDirectory (contactDirectory() falls back to
/// it, nobody installs it); the invitation of the protocol operations asks
/// getUniqueToken().
///
/// Requests. Every action is one signed JSON exchange (HttpRequest) with the
/// account service or the product API, at the URLs of the service settings,
/// verified against the session's caBundlePath; an endpoint left empty sends
/// nothing and the action fails. Every action but "getuniquetoken" follows
/// one rule (exchange()): the session's token in "session"; the reply's
/// "response" is its code; after a 503 the request goes once more, with a
/// renewed token when the session still holds the one sent, else with the
/// session's newer one; never a third time. A body that is not the
/// service's answer (not JSON, no integer "response": a gateway's page) is
/// no usable reply. A change whose answer was lost is never sent again: the
/// server's book, read within the account and storage the change began in
/// (ChangeScope), tells what the server did. Any exception (a member of the
/// wrong type) gives the action's failure value;
/// checkUsersExistence(), registerContacts() and addContacts() leave theirs
/// to saveContacts().
///
/// Local rows. Address-book rows are stored with origin bits 0; a person
/// found by getPublicUserInfo() is cached with ContactInfo::LookupOrigin and
/// is not part of the address book (getContacts()). Local reads return empty
/// results while the storage is closed. The no-participant value is never
/// looked up (the storage would match every contact without an account).
///
/// Events. Saved contacts (15) are queued at the event pump; removed ones
/// (16) are sent by the removal itself before it returns, and queued only
/// when they could not go then (reportRemoved()). Both are then broadcast
/// to this service's listeners (registered through Contacts), on the
/// calling thread and under the registry mutex: listeners copy the event
/// and return; they never add or remove listeners, call back into the
/// service, or block.
///
/// Threads and locks: every operation runs on the caller's thread and blocks
/// it for its exchanges (two after a 503). The exchanges that add or remove
/// records of the server's book ("add_contacts", "delete_contacts") hold the
/// book-change lock (bookChangeTurn()), which the event pump also holds
/// across a contact row's read of the server's book and its push (its push
/// stage does not wait for a turn that is out: the row waits aside until
/// the freed hook tells it the turn is back); nothing
/// else is held with it but the exchanges' own. The other operations are not
/// ordered against each other. The clock mutex guards the clock and the
/// test hook (a leaf); the scope mutex the count of sign-outs that ends
/// changes under way (a leaf too).
/// The unique-token key is a secret: never logged. Nothing here logs a token.
class ContactsHelper : public Shareton<ContactsHelper>, public BroadcasterImpl, public ContactDirectory
{
public:
    using Request = SQLRequest<SelectContacts>;
    /// Seconds since 1970-01-01 UTC; replaceable for tests.
    using Clock = std::function<std::int64_t()>;

    // Local reads (ContactsHelper.cpp); no network.

    /// The rows the request selects; empty while the storage is closed (a
    /// storage failure keeps the rows read before it).
    [[nodiscard]] std::vector<ContactInfo> findContacts(const Request& request);
    /// The address book: every row without origin bits.
    [[nodiscard]] std::vector<ContactInfo> getContacts();
    /// The rows of these users; the no-participant value is dropped first;
    /// nothing left: empty without a query.
    [[nodiscard]] std::vector<ContactInfo>
    findContactsByUsers(const std::vector<DocumentParticipant::ID>& users);
    /// The first row of the user; the empty record (user: the no-participant
    /// value) for the no-participant value (no query) or when none is found.
    [[nodiscard]] ContactInfo getContact(const DocumentParticipant::ID& user) override;

    // Account-service actions (ContactsHelper.cpp).

    /// The session's token: sessionToken(refresh) of the session.
    [[nodiscard]] std::string sessionToken(bool refresh);
    /// "getpublicuserinfo": the public card of the user number, asked on
    /// every call. When the storage is open the card is cached (lookup
    /// origin) unless a row of its user exists (by number; by e-mail when
    /// the reply's "id" is 0) or a row of its e-mail address (which the
    /// cached card would replace); a card without user is not cached. The
    /// empty record on any failure.
    [[nodiscard]] ContactInfo getPublicUserInfo(std::int64_t userID);
    /// The same for a participant: kind 1 gives the number form; any other
    /// kind the empty record without a request.
    [[nodiscard]] ContactInfo getPublicUserInfo(const DocumentParticipant::ID& participant) override;
    /// "getuniquetoken", without session token and without a second try:
    /// "data" is {"timestamp":"<seconds>","user_id":<userID>} written
    /// compactly, "signature" the hex HMAC-SHA256 of exactly that text under
    /// the settings' unique-token key, "timestamp" the same seconds (64-bit).
    /// The reply's text "token" on 200; "" on anything else.
    [[nodiscard]] std::string getUniqueToken(std::int64_t userID);
    /// "changeuserflname" with the three names of `changes`. Only after a
    /// 200: the user's own row (when stored) takes the names and is stored as
    /// an address-book row, and the record is reported as saved (15). False
    /// on any failure, with nothing stored or reported.
    [[nodiscard]] bool changeUserName(const ContactInfo& changes);

    // Address-book actions (ContactsAddressBook.cpp).

    /// "get_contacts": reads every item of the reply into records first;
    /// only when all of them read, replaces the address book in one
    /// transaction (ContactsStorage::replaceAddressBook). Lookup rows stay.
    /// False (the book untouched) when the storage is closed, the exchange
    /// fails, or an item does not read. No event.
    [[nodiscard]] bool updateContacts();
    /// What reading the server's address book came to.
    enum class BookRead
    {
        /// Every item read.
        Read,
        /// The session names no product API: there is no book to ask, and
        /// nothing was sent.
        NoServer,
        /// No usable reply, another code, or an item that does not read.
        Failed,
    };
    /// "get_contacts" without touching the local book: every item of the
    /// reply into `records` (replaced), as updateContacts() reads them.
    [[nodiscard]] BookRead readServerBook(std::vector<ContactInfo>& records);
    /// Another device's removal of `users`, heard from the server, applied
    /// to the local book: the address-book row each has here goes unless
    /// the server's book, read by `readBook` after the rows were, still
    /// holds its record. A removal takes an address away on the server
    /// whatever record holds it, so a record held there after it was saved
    /// anew since (here, or elsewhere) and must stay; a row saved anew here
    /// while the book is read holds a new record and stays too. Without a
    /// book (none named, or not read) the rows go. The users whose rows
    /// went, and those with no row here; empty when the storage is closed.
    [[nodiscard]] std::vector<DocumentParticipant::ID>
    removeHeardRemoval(const std::vector<DocumentParticipant::ID>& users,
                       const std::function<BookRead(std::vector<ContactInfo>&)>& readBook);
    /// One turn of the book-change lock (bookChangeTurn()); released when
    /// it goes. Empty when the wait for it gave up.
    class BookChangeTurn
    {
    public:
        BookChangeTurn() = default;
        BookChangeTurn(BookChangeTurn&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_serial(other.m_serial)
        {}
        BookChangeTurn(const BookChangeTurn&) = delete;
        BookChangeTurn& operator=(const BookChangeTurn&) = delete;
        BookChangeTurn& operator=(BookChangeTurn&&) = delete;
        ~BookChangeTurn() { release(); }

        void release() noexcept;
        [[nodiscard]] explicit operator bool() const noexcept { return m_owner != nullptr; }
        /// The turn's number: turns are numbered 1, 2, ... as they are given
        /// out, so a holder whose next turn has the next number knows that
        /// nobody changed the server's book from here in between.
        [[nodiscard]] std::uint64_t serial() const noexcept { return m_serial; }

    private:
        friend class ContactsHelper;
        BookChangeTurn(ContactsHelper* owner, std::uint64_t serial) noexcept
            : m_owner(owner)
            , m_serial(serial)
        {}
        ContactsHelper* m_owner = nullptr;
        std::uint64_t m_serial = 0;
    };
    /// The lock that puts this device's changes of the server's book one
    /// after another: a contact row acts on the book as its read found it,
    /// and a record this device adds or removes between the read and the
    /// push would be undone by it (a saving adds a missing address, a
    /// removal goes by address). Waits for the turn; an empty turn when
    /// `giveUp` holds at one of the checks made while waiting (every 100
    /// ms). `giveUp` runs under the lock's own mutex: it only reads flags.
    [[nodiscard]] BookChangeTurn bookChangeTurn(const std::function<bool()>& giveUp = {});
    /// Whether a turn is out now; a turn given back next calls the freed
    /// hook, so one who finds it out and waits for the hook misses nothing.
    [[nodiscard]] bool isBookChanging();
    /// The hook called each time a turn is given back, on the thread giving
    /// it back, with no lock of this service held: the event pump hands on
    /// the contact rows that waited for the turn. Replaces the last one;
    /// it must not take a turn, block or throw.
    void setBookChangeFreed(std::function<void()> freed);
    /// "add_contacts", then per contact "sign_user_check_existence" (or
    /// "register_contact" with `registerUsers`); the completed records are
    /// stored and reported (15; the broadcast also for an empty list). The
    /// users of the completed records, in order; empty when the storage is
    /// closed or "add_contacts" is refused (nothing stored or reported then).
    /// The server holds what it took even when this device did not hear it
    /// whole: when the answer to "add_contacts" was lost, or a contact could
    /// not be checked, the server's book is read (settledByBook()) and the
    /// contacts it holds are completed from it.
    [[nodiscard]] std::vector<DocumentParticipant::ID> saveContacts(const std::vector<ContactInfo>& contacts,
                                                                    bool registerUsers);
    /// saveContacts() of one record: its user, or the no-participant value.
    [[nodiscard]] DocumentParticipant::ID saveContact(const ContactInfo& contact, bool registerUsers);
    /// "edit_contact" of the stored row of `user` with the five texts of
    /// `changes` (record number, status and user kept). On 200 stored as an
    /// address-book row and reported (15); so too when the answer was lost
    /// and the server's book holds the edit (editSettledByBook()). False without a request when the
    /// storage is closed or nothing is stored for `user`.
    [[nodiscard]] bool editContact(const DocumentParticipant::ID& user, const ContactInfo& changes);
    /// "delete_contacts" of the stored ones among `users`. On 200 every given
    /// user's rows are removed and the users reported (16: told to the
    /// server before it returns when it can go at once). False without a
    /// request when none of them is stored. When the answer is lost (the
    /// server may have removed them) the server's book decides
    /// (removalSettledByBook()): the users it no longer holds are removed
    /// and reported; true when that is all of them. The removal is not asked
    /// again: sent once more, it could take away a saving another device
    /// made of the address meanwhile.
    [[nodiscard]] bool deleteContacts(const std::vector<DocumentParticipant::ID>& users);

    // Steps of saveContacts(); exceptions (an entry missing from `added` or
    // from a reply, a number of the wrong type) pass to the caller.

    /// Sets `added` to one entry per e-mail address, sends "add_contacts"
    /// and on 200 replaces `added` by the reply's "contacts". False otherwise.
    [[nodiscard]] bool addContacts(const std::vector<ContactInfo>& contacts, nlohmann::json& added);
    /// Per contact in order: a copy with `recordID` from `added`, user and
    /// status from "sign_user_check_existence", appended to `saved`; its user
    /// to the result. A failed exchange skips the contact; a failed second
    /// try after a 503 ends the loop.
    [[nodiscard]] std::vector<DocumentParticipant::ID>
    checkUsersExistence(const std::vector<ContactInfo>& contacts, const nlohmann::json& added,
                        std::vector<ContactInfo>& saved);
    /// The same loop with "register_contact" (accepted: 200 and 310).
    [[nodiscard]] std::vector<DocumentParticipant::ID>
    registerContacts(const std::vector<ContactInfo>& contacts, const nlohmann::json& added,
                     std::vector<ContactInfo>& saved);

    /// Replaces the clock of getUniqueToken(); empty: the system clock. For
    /// tests.
    void setClock(Clock clock);
    /// Ends every change of the address book under way (a sign-out): a
    /// settle's pause wakes, and the change is left open, reported as failed
    /// and logged; nothing of it reaches the storage, the event pump or the
    /// listeners of a later sign-in. Any thread; does not wait.
    void endChanges() noexcept;
    /// Test seam: runs in saveContacts() on its caller's thread once the
    /// server has answered and before the records are stored here; a test
    /// makes another device's change land there. Empty: none.
    void setBeforeSavedStored(std::function<void()> hook);

private:
    friend class Shareton<ContactsHelper>;
    ContactsHelper() = default;

    // The exchange rule and the reports (ContactsExchange.cpp).

    using Members = std::map<std::string, std::string>;

    /// Which of the two configured servers an action goes to.
    enum class Server
    {
        AccountService,
        ProductApi
    };

    /// Reply codes the rule and the actions name.
    static constexpr int Accepted = 200;
    static constexpr int AlreadyUser = 310;
    static constexpr int SessionExpired = 503;

    /// What one action's exchange came to.
    struct ActionReply
    {
        /// The reply's "response"; 0 when no usable reply came (no endpoint,
        /// no token, a transport failure or an empty body).
        int code = 0;
        /// The parsed reply; null when none came.
        nlohmann::json body;
        /// The request went out a second time after a 503.
        bool retried = false;
        /// No usable answer came back to a request that may have reached the
        /// server (HttpReply::mayHaveArrived()): the server may have carried
        /// it out. False when it failed before going out.
        bool lost = false;

        /// The second try brought no usable reply or 503 again: the
        /// per-contact loops end here.
        [[nodiscard]] bool retryFailed() const noexcept
        {
            return retried && (code == 0 || code == SessionExpired);
        }
    };

    /// The exchange rule: adds "session" (and "service" for the product API
    /// or when `withService`), sends to the server, reads "response", and
    /// after a 503 sends once more. A reply that is not the service's answer
    /// counts as none (code 0; lost when the request may have arrived).
    [[nodiscard]] ActionReply exchange(Server server, Members members, bool withService);
    /// The exchange of addContacts(): `added` as there, replaced by the
    /// reply's "contacts" on 200; the reply tells a refusal from a lost
    /// answer.
    [[nodiscard]] ActionReply sendAdded(const std::vector<ContactInfo>& contacts, nlohmann::json& added);
    /// Reads of the server's book a change whose answer was lost makes to
    /// settle (a failed read is tried again, up to this many in all, the
    /// first time after FirstSettlePause, each later one after twice the
    /// pause before: about 8 s in all).
    static constexpr int BookReadsToSettle = 6;
    static constexpr std::chrono::milliseconds FirstSettlePause{250};
    /// The account and storage a change of the address book began in: it
    /// is settled, stored and reported only while they last, never in
    /// another sign-in's.
    struct ChangeScope
    {
        std::weak_ptr<ContactsStorage> storage;
        std::uint64_t signOuts = 0;
    };
    /// The scope of a change starting now (no storage when it is closed).
    [[nodiscard]] ChangeScope beginChange();
    /// The storage of the scope while it lasts: open, the same, and no
    /// sign-out since; else null.
    [[nodiscard]] std::shared_ptr<ContactsStorage> storageOf(const ChangeScope& scope);
    /// A saving the server may hold in part unheard here: `saved` (the
    /// records completed so far) becomes, in the order of `contacts`, those
    /// completed and, for the others, the contact with the record, user and
    /// account status of the server's book entry of its address; a contact
    /// the book does not hold is left out (the server did not take it).
    /// Their users. The book unread: those completed so far, with a warning.
    [[nodiscard]] std::vector<DocumentParticipant::ID> settledByBook(const ChangeScope& scope,
                                                                     const std::vector<ContactInfo>& contacts,
                                                                     std::vector<ContactInfo>& saved);
    /// A removal whose answer was lost: of `users`, those none of
    /// whose rows sent (`sent`) names a record the server's book still
    /// holds (a user with no row sent among them, as an answered removal
    /// counts it); empty, with a warning, when the book could not be read.
    [[nodiscard]] std::vector<DocumentParticipant::ID>
    removalSettledByBook(const ChangeScope& scope, const std::vector<DocumentParticipant::ID>& users,
                         const std::vector<ContactInfo>& sent);
    /// An edit whose answer was lost: whether the server's book holds the
    /// record as `edited` has it (its number, address and texts); false,
    /// with a warning, when the book could not be read.
    [[nodiscard]] bool editSettledByBook(const ChangeScope& scope, const ContactInfo& edited);
    /// readServerBook() up to BookReadsToSettle times while it fails, with
    /// the pauses above, while `scope` lasts (a sign-out wakes a pause and
    /// ends it); whether the book was read within the scope (none named
    /// counts as not read). Every change whose outcome is not known is
    /// settled here.
    [[nodiscard]] bool readBookToSettle(const ChangeScope& scope, std::vector<ContactInfo>& book);
    /// The server's request: the settings' URL (empty when none is
    /// configured), the session's CA bundle, the client's own settings.
    [[nodiscard]] static HttpRequest requestTo(Server server);
    /// Queues 15 with `records` at the event pump (nothing for an empty
    /// list), then broadcasts 15 with them (also when empty).
    void reportSaved(const std::vector<ContactInfo>& records);
    /// Sends 16 with `users` at once (ProtoEventer::pushContactsRemovedNow())
    /// or, when it could not go now, queues it at the event pump; then
    /// broadcasts it. Blocks for the server's answers; never under the
    /// book-change lock (the push takes it).
    void reportRemoved(const std::vector<DocumentParticipant::ID>& users);
    /// The clock's reading.
    [[nodiscard]] std::int64_t now() const;
    /// The contacts storage while the storage is open, else null.
    [[nodiscard]] static std::shared_ptr<ContactsStorage> openContactsStorage();

    // Guards the clock and the test hook (a leaf).
    mutable std::mutex m_clockMutex;
    // The book-change lock: whether a turn is out, and its wake-up.
    std::mutex m_bookChangeMutex;
    std::condition_variable m_bookChangeFree;
    bool m_bookChanging = false;
    std::uint64_t m_bookTurns = 0;
    std::function<void()> m_bookChangeFreed;
    Clock m_clock;
    std::function<void()> m_beforeSavedStored;
    // Sign-outs so far (endChanges()), and the wake-up of settles' pauses.
    std::mutex m_scopeMutex;
    std::condition_variable m_scopeEnded;
    std::uint64_t m_signOuts = 0;
};

} // namespace CQ
