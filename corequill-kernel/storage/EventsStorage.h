#pragma once

#include "foundation/Event.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "records/DocumentParticipant.h"
#include "storage/RefusedChanges.h"
#include "storage/SQLRequest.h"
#include "storage/StorageBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace CQ {

/// The file "e": the queue of local events that the event pump recorded and
/// has not delivered yet, and the pump's position in the server's event
/// stream.
///
/// Table Events (eventID INTEGER PRIMARY KEY AUTOINCREMENT, eventType
/// INTEGER, documentID TEXT, eventData TEXT, fieldID TEXT). A queued event is
/// one row: its kind (plus FailedMark once a push failed), its document
/// identifier's text (32 zeros for kinds without a document) and its
/// remaining payload as compact JSON with sorted keys, or "null":
///
///   DocumentRemoved           {"name": document name}
///   DocumentDownloadProgress, DocumentUploadProgress
///                             {"progress": number}
///   DocumentDownloadFinished  {"result": the result as unsigned 32-bit}
///   FieldImageUploaded, FieldImageUploadFailed, FieldAdded, FieldChanged,
///   FieldRemoved              {"annotation": identifier text}
///   ParticipantInvited, ParticipantChanged, ParticipantRemoved,
///   ParticipantFieldsChanged  {"user": user number} or {"user_email": address}
///   DocumentPropertiesChanged {"fields": six "0"/"1", bit 5 first}
///   DocumentMoved             {"parentID": identifier text}
///   the file kinds            {"file": identifier text} (+ "progress" for
///                             FileDownloadProgress, FileUploadProgress)
///   ContactsSaved             {"contacts": [{"avatar", "company", "email",
///                             "firstname", "id", "lastname", "type", and
///                             "user" or "user_email"}]}
///   ContactsRemoved           {"participants": [user number or address, ...]}
///
/// A field row (FieldAdded, FieldChanged, FieldRemoved) also keeps the field
/// its payload names in fieldID, a rename, a note, a move or a sign-order row
/// its document property's hold key (documentHoldKey()), a participant
/// row (ParticipantInvited, ParticipantChanged, ParticipantRemoved) its
/// participant's hold key, an InitialsChanged or SignatureChanged row its
/// image's hold key (see HeldFields; NULL for other rows); a file of
/// an earlier version, without the column, gets it, filled from its rows,
/// when opened.
///
/// Names that are not valid UTF-8 are stored with U+FFFD in place of the bad
/// bytes, so every event can be stored. Row 0 is reserved: it holds the
/// synchronisation position as "<decimal id> <0|1>" and is never an event.
///
/// Table HeldFields (fieldID TEXT PRIMARY KEY, documentID TEXT, imageID TEXT): the fields
/// this device changed or deleted and whose change the server has not yet
/// answered for, the names, notes, folders and sign orders of the documents
/// it changed (documentHoldKey()), the participants it
/// invited, changed or removed (participantHoldKey(), participantChangeHoldKey()), and the signature and
/// initials images it set or removed (legalsHoldKey()). Storing a field row
/// (FieldAdded, FieldChanged, FieldRemoved), a rename
/// (DocumentPropertiesChanged with the name's or the note's bit), a move
/// (DocumentMoved), a sign-order row (SignOrderChanged), a participant row or
/// an image row (InitialsChanged, SignatureChanged) adds
/// its hold in the same transaction, and the row keeps the hold's key in
/// fieldID; releaseSettledFields() forgets holds no queued row names any
/// more. The event pump applies no other device's change to a held field,
/// document property, participant or image. A field's imageID names the
/// image a change made here while the hold stands gave the field (NULL when
/// none did): that image is newer than any change the server ordered before
/// the hold's changes, even once its upload went.
///
/// Table DocumentsToDescribe (documentID TEXT PRIMARY KEY): the documents the
/// event pump heard of (an event, the document list) and the server could not
/// describe yet, as while this user's content key is still on its way; the
/// pump asks for them again until the server describes or refuses them. Kept
/// here so that a process that ends meanwhile still asks; oldest first (by
/// rowid), at most the caller's limit. A file of an earlier version gets the
/// table, empty, when opened.
///
/// Table RefusedChanges (documentID TEXT, kind INTEGER, item TEXT, the three
/// the key): the fields (kind 0, the field's identifier), document
/// properties (1, the DocumentHold's number) and participants (2, "u" and
/// the user's number or "e" and the address) whose change the server
/// refused and whose state on the server this device has yet to read (the
/// event pump takes it from a fresh description of the document). Kept here
/// so that a process that ends before the read still takes it. A file of an
/// earlier version gets the table, empty, when opened.
///
/// Table RemovedImages (fileID TEXT PRIMARY KEY): the signature and initials
/// images the user removed here, the newest kRemovedImagesKept. The server
/// is told of a new image, never of a removal, so its record and its late
/// events may still name an image removed here; the event pump takes none of
/// these back. A file of an earlier version gets the table, empty, when
/// opened.
///
/// Table UnansweredRows (eventID INTEGER PRIMARY KEY): the queued rows whose
/// last push brought no answer, so that the server may have carried them
/// out; the event pump sends none of them again before it has read the
/// server's events (its own echo answers for such a row). Kept here so that
/// a process that ends first (a sign-out, a quit) still reads them first.
/// Rows gone from the queue leave it when the file is opened. A file of an
/// earlier version gets the table, empty, when opened.
///
/// Every operation runs under the storage mutex; enumeration calls the
/// caller's function after releasing it, so the function may call back into
/// this storage. Results: Ok; Failed when closed, on an SQL failure, for the
/// reserved row, or for an empty condition. Row identifiers are 64-bit
/// throughout.
/// The properties of a document that this device's rows hold against other
/// devices' changes of them: its name and note (a DocumentPropertiesChanged
/// row with the name's bit, else with the note's), its folder (DocumentMoved)
/// and its sign order (SignOrderChanged). A row that changes both name and
/// note holds the name.
enum class DocumentHold
{
    Name,
    Note,
    Folder,
    SignOrder,
};

class EventsStorage : public StorageBase<EventsStorage>
{
public:
    using Request = SQLRequest<SelectEvents>;
    /// One queued row: its info (eventID = row number, eventType = kind
    /// without FailedMark), its document identifier and its eventData text.
    using EventRow = std::tuple<Event::Info, Object::ID, std::string>;
    using EventFunction = std::function<bool(const Event&)>;
    using RowFunction = std::function<bool(const EventRow&)>;

    /// Added to a row's eventType when pushing its event failed.
    static constexpr std::int32_t FailedMark = 0x8000;

    /// Where the next pull from the server starts, and whether the last pull
    /// reached the end of the server's events. (0, false): nothing was ever
    /// loaded.
    struct SyncPosition
    {
        std::uint64_t lastServerEventID = 0;
        bool caughtUp = false;
        /// The document lists the first load did not get, as bits (1 << the
        /// list's document type): each is asked for again until it comes.
        /// Stored as a third number after the two, only when not 0.
        std::uint32_t listsToLoad = 0;

        friend bool operator==(const SyncPosition& a, const SyncPosition& b) noexcept
        {
            return a.lastServerEventID == b.lastServerEventID && a.caughtUp == b.caughtUp &&
                   a.listsToLoad == b.listsToLoad;
        }
        friend bool operator!=(const SyncPosition& a, const SyncPosition& b) noexcept { return !(a == b); }
    };

    /// Opens the file, creates the table and the reserved row (an existing
    /// row 0 is kept); throws sd::db_error on failure.
    EventsStorage(const std::string& path, const std::string& key);

    /// Stores the event with its payload and returns its new row number
    /// (eventID), or 0 when the storage is closed, the insert failed, or the
    /// event is not of the class its kind calls for. The event's own
    /// identifier is not stored.
    [[nodiscard]] std::int64_t addEvent(const Event& event);
    /// addEvent() of every event in one transaction: their row numbers, in
    /// order, with 0 for an event of the wrong class (not stored). All are 0
    /// when the storage is closed or the insert failed (nothing is stored).
    [[nodiscard]] std::vector<std::int64_t> addEvents(const std::vector<std::shared_ptr<Event>>& events);
    /// Deletes one row; Ok whether or not it existed, Failed for row 0.
    [[nodiscard]] Result removeEvent(std::int64_t eventID);
    /// removeEvent(), and in `holdKey` the key the row carried (empty when
    /// none).
    [[nodiscard]] Result removeEvent(std::int64_t eventID, std::string& holdKey);
    /// Whether the key is held and no queued row names it any more (a
    /// settled hold: its answer is due).
    [[nodiscard]] bool isHoldSettled(const std::string& key);
    /// Deletes one row written ahead of a change that was not made, and in
    /// the same transaction the hold it names (see HeldFields), unless
    /// another queued row names it too or `keep` answers true for its key
    /// (called under the storage mutex: it must not call back into this
    /// storage). Ok whether or not the row existed, Failed for row 0.
    [[nodiscard]] Result takeBackEvent(std::int64_t eventID,
                                       const std::function<bool(const std::string&)>& keep);
    /// Sets FailedMark on one row (once, however often it is called); Ok
    /// whether or not it exists, Failed for row 0.
    [[nodiscard]] Result markEvent(std::int64_t eventID);
    /// Deletes the rows matching a condition (a request's where part);
    /// Failed for an empty condition, which would mean every row.
    [[nodiscard]] Result removeEvents(const std::string& condition);
    [[nodiscard]] Result removeEvents(const Request& request);
    /// Deletes the rows with these numbers, in one transaction, however many
    /// there are. Row 0 is never deleted. Ok for an empty list.
    [[nodiscard]] Result removeEvents(const std::vector<std::int64_t>& eventIDs);

    /// Rebuilds each row the request selects as an event (with the row's
    /// number as eventID and its kind without FailedMark; the acting
    /// participant is the no-participant value) and calls fn with it, in row
    /// order unless the request orders them, until fn returns false. Rows
    /// that cannot be rebuilt (unknown kind, damaged payload or document
    /// text) are passed over. Ok when the request selected at least one row,
    /// whatever fn answered; Failed when it selected none (fn is not called).
    /// All rows are read before fn is first called; fn runs without the
    /// storage mutex, and exceptions it throws reach the caller.
    [[nodiscard]] Result enumEvents(const Request& request, const EventFunction& fn);
    /// enumEvents() over every queued event.
    [[nodiscard]] Result enumEvents(const EventFunction& fn);
    /// The reading half of enumEvents(): the rows themselves, not rebuilt.
    [[nodiscard]] Result enumEventRows(const Request& request, const RowFunction& fn);
    /// The rows the request selects (empty when closed or failing).
    [[nodiscard]] std::vector<EventRow> getEventRows(const Request& request);
    /// Whether the event row is still queued; false for row 0, when closed
    /// or failing. Reads no payload.
    [[nodiscard]] bool hasEvent(std::int64_t eventID);
    /// The rows whose last push brought no answer (see UnansweredRows):
    /// noted, asked about (false when closed or failing) and forgotten.
    [[nodiscard]] Result noteUnanswered(std::int64_t eventID);
    [[nodiscard]] bool isUnanswered(std::int64_t eventID);
    [[nodiscard]] Result forgetUnanswered(std::int64_t eventID);
    /// The number of the first (lowest numbered) row the request selects,
    /// its own ordering aside; 0 when there is none, when closed or failing.
    /// Reads no payload and stops at that row: with a request by document
    /// or kind it finds it through an index, however long the queue.
    [[nodiscard]] std::int64_t firstEventID(const Request& request);
    /// The numbers of the rows the request selects, in no particular order;
    /// empty when there is none, when closed or failing. Reads no payload:
    /// with a request by document and kinds, only the index of those two.
    /// Asked for their order, the queue would be read along the row numbers,
    /// every row of the document in turn.
    [[nodiscard]] std::vector<std::int64_t> eventIDs(const Request& request);

    /// (0, false) when closed, missing or failing; a text that stops parsing
    /// early gives 0 and false for the parts not read.
    [[nodiscard]] SyncPosition getSyncPosition();
    /// Writes the position into the reserved row. Failed when closed, when
    /// the write failed (nothing is kept then) or when the reserved row is
    /// missing.
    [[nodiscard]] Result setSyncPosition(std::uint64_t lastServerEventID, bool caughtUp,
                                         std::uint32_t listsToLoad = 0);

    /// Whether the field is held (see the class comment); false when closed
    /// or failing.
    [[nodiscard]] bool isFieldHeld(const Object::ID& fieldID);
    /// Notes on the field's standing hold that a change made here gave the
    /// field the image `fileID`; nothing when the field is not held.
    [[nodiscard]] Result noteHeldImage(const Object::ID& fieldID, const Object::ID& fileID);
    /// The image noteHeldImage() last noted on the field's hold; zero when
    /// none, or when closed or failing.
    [[nodiscard]] Object::ID heldImage(const Object::ID& fieldID);
    /// Whether the document's name is held: this device renamed it and the
    /// server has not answered for that yet (see the class comment).
    [[nodiscard]] bool isNameHeld(const Object::ID& documentID);
    /// The same for any property of the document a row holds.
    [[nodiscard]] bool isDocumentHeld(DocumentHold property, const Object::ID& documentID);
    /// Whether the participant is held on the document: this device invited,
    /// changed or removed them and the server has not answered for that yet
    /// (see the class comment).
    [[nodiscard]] bool isParticipantHeld(const Object::ID& documentID,
                                         const DocumentParticipant::ID& participant);
    /// The same for an invitation or a removal only: whether the participant
    /// is on the document at all is held. A change of a participant does not
    /// hold their removal back; the server changes nobody who is gone.
    [[nodiscard]] bool isParticipantEntryHeld(const Object::ID& documentID,
                                              const DocumentParticipant::ID& participant);
    /// Whether the hold `key` (a field identifier's text, NameHoldPrefix and
    /// a document identifier's text, or a participant's hold key) is there.
    [[nodiscard]] bool isHeld(const std::string& key);
    /// The queued rows (failed ones included) that hold `key`, oldest
    /// first; empty when there is none, when closed or failing.
    [[nodiscard]] std::vector<std::int64_t> rowsHolding(const std::string& key);
    /// Forgets every held field that no queued row (failed ones included)
    /// names any more; with a list, only those among it. Ok also when there
    /// was none; Failed when closed or failing.
    [[nodiscard]] Result releaseSettledFields();
    [[nodiscard]] Result releaseSettledFields(const std::vector<Object::ID>& fieldIDs);
    /// The same for the document's name, and for holds by their keys.
    [[nodiscard]] Result releaseSettledName(const Object::ID& documentID);
    [[nodiscard]] Result releaseSettled(const std::vector<std::string>& keys);
    /// The document's queued invitations hold nothing any more: they only
    /// bring the content key to participants its creation, now delivered,
    /// has named to the server. Their holds go where no other row keeps them.
    /// Ok also when there was none; Failed when closed or failing.
    [[nodiscard]] Result releaseInvitationHolds(const Object::ID& documentID);
    /// The keys of the holds that no queued row names any more; empty when
    /// closed or failing.
    [[nodiscard]] std::vector<std::string> settledHolds();

    /// What addDocumentToDescribe() did: whether the document was new there,
    /// and the oldest ones it let go to stay within the limit.
    struct DescribeAdded
    {
        bool added = false;
        std::vector<Object::ID> dropped;
    };
    /// Adds the document to those to describe (one there already keeps its
    /// place), then lets the oldest go beyond `limit` (at least 1), in one
    /// transaction. Failed when closed or failing (nothing changes then).
    [[nodiscard]] Result addDocumentToDescribe(const Object::ID& documentID, std::size_t limit,
                                               DescribeAdded* outcome = nullptr);
    /// Ok also when it was not there; Failed when closed or failing.
    [[nodiscard]] Result removeDocumentToDescribe(const Object::ID& documentID);
    /// False when closed or failing.
    [[nodiscard]] bool isDocumentToDescribe(const Object::ID& documentID);
    /// Oldest first; empty when closed or failing.
    [[nodiscard]] std::vector<Object::ID> documentsToDescribe();

    /// Adds them (one there already stays once) in one transaction; Failed
    /// when closed or failing (nothing changes then).
    [[nodiscard]] Result addRefusedChanges(const RefusedChanges& changes);
    /// Removes them, but for those also in `except`, in one transaction; Ok
    /// also for those not there.
    [[nodiscard]] Result removeRefusedChanges(const RefusedChanges& changes,
                                              const RefusedChanges& except = {});
    /// All of them, in the order added; empty when closed or failing (an
    /// entry that does not read is left out).
    [[nodiscard]] RefusedChanges refusedChanges();

    /// Notes an image the user removed here (see RemovedImages); the oldest
    /// beyond kRemovedImagesKept go. Failed when closed or failing.
    [[nodiscard]] Result addRemovedImage(const Object::ID& fileID);
    /// Whether `fileID` is one of them; false when closed or failing.
    [[nodiscard]] bool isRemovedImage(const Object::ID& fileID);
    static constexpr int kRemovedImagesKept = 64;

    /// The start of a document name's hold key.
    static inline const std::string NameHoldPrefix = "name:";
    /// The hold key of a property of a document (the document's identifier
    /// text): the property's prefix (NameHoldPrefix, "note:", "folder:",
    /// "sign-order:"), then the document's text.
    [[nodiscard]] static std::string documentHoldKey(DocumentHold property, const std::string& documentText);
    [[nodiscard]] static std::string documentHoldKey(DocumentHold property, const Object::ID& documentID);
    /// The hold key of a participant of a document (the document's
    /// identifier text): ParticipantHoldPrefix, the document's text, ":",
    /// then "u" and the user number or "e" and the e-mail address.
    [[nodiscard]] static std::string participantHoldKey(const std::string& documentText,
                                                        const DocumentParticipant::ID& participant);
    [[nodiscard]] static std::string participantHoldKey(const Object::ID& documentID,
                                                        const DocumentParticipant::ID& participant);
    static inline const std::string ParticipantHoldPrefix = "participant:";
    /// The hold key of a change of a participant (ParticipantChanged), built
    /// as participantHoldKey() with ParticipantChangeHoldPrefix.
    [[nodiscard]] static std::string participantChangeHoldKey(const std::string& documentText,
                                                              const DocumentParticipant::ID& participant);
    static inline const std::string ParticipantChangeHoldPrefix = "participant-change:";
    /// The hold key of the account's signature image, or of its initials
    /// image: LegalsHoldPrefix, then "signature" or "initials".
    [[nodiscard]] static std::string legalsHoldKey(bool signature);
    static inline const std::string LegalsHoldPrefix = "legals:";

    /// The document's queued creation rows (DocumentAdded, failed ones
    /// included), oldest first; empty when there is none, when closed or
    /// failing. A creation is the first thing the server hears of its
    /// document: it goes before the document's other rows whatever its
    /// number (one queued again at start-up comes after rows an earlier run
    /// left).
    [[nodiscard]] std::vector<std::int64_t> creationRows(const Object::ID& documentID);
    /// `request` with its rows ordered creations (DocumentAdded) first, then
    /// by row number, after any ordering of its own.
    [[nodiscard]] static Request creationsFirst(const Request& request);

    /// Inserts a prepared row (its eventID is ignored) and returns the new
    /// row number, or 0 when closed or failing.
    [[nodiscard]] std::int64_t insertEvent(const EventRow& row);
    /// Number of queued rows (row 0 not counted); 0 when closed or failing.
    [[nodiscard]] std::int64_t count();
    /// Deletes the queued rows up to and including eventID; every queued row
    /// for 0. Row 0 stays.
    [[nodiscard]] Result trim(std::int64_t eventID);
    /// The row number of the last event row this storage inserted (a hold
    /// written after it does not count); 0 when none yet or closed.
    [[nodiscard]] std::int64_t lastEventID();

private:
    // Gives a file of an earlier version the fieldID column, filled from
    // its field rows' payloads, and HeldFields its imageID column; inside
    // the constructor's transaction.
    void addMissingColumns();
    // Whether the table has the column; the caller holds the storage mutex.
    bool hasColumn(const char* table, const std::string& column);
    // Inserts one row and returns its number, holding the field of a field
    // row; the caller holds the storage mutex and a transaction.
    std::int64_t insertRow(const EventRow& row);
    // Reads the selected rows; the caller holds the storage mutex.
    std::vector<EventRow> readRows(const Request& request);
    // Runs `statement` (parameters: document, kind, item) once per row of
    // `changes` that is not a row of `except`, in one transaction.
    Result forEachRefusedRow(const RefusedChanges& changes, const char* statement,
                             const RefusedChanges& except = {});

    std::int64_t m_lastEventID = 0; // guarded by the storage mutex
};

/// The row addEvent() stores for `event` (its eventID is not kept). Throws
/// std::bad_cast when the event is not of the class its kind calls for.
[[nodiscard]] EventsStorage::EventRow eventToRow(const Event& event);

/// The rebuilding step of enumEvents(), without the storage: makes the event
/// that `row` stands for and calls fn with it. Returns fn's answer, or true
/// (fn not called) for a kind that rebuilds to no event. Throws
/// std::exception for a payload that cannot be rebuilt: text the JSON
/// library cannot read, a missing key or a value of another type
/// (nlohmann::json::exception), a floating-point number that the integer it
/// is read into cannot hold (std::out_of_range), an identifier text of the
/// wrong length (std::runtime_error) or field bits other than "0" and "1"
/// (std::invalid_argument); exceptions of fn pass through as well. Needs no
/// lock.
bool rebuildEvent(const EventsStorage::EventRow& row, const EventsStorage::EventFunction& fn);

} // namespace CQ
