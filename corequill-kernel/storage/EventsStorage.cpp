/*
 * Keeps kernel events queued in an SQLite table so that they can be rebuilt and delivered again,
 * along with notes about what those events touch. An event enters through eventToRow, which packs
 * its family's extra data as JSON, and returns through readRows and rebuildEvent. Inserting a row
 * that changes a field, document property, participant or legals image also leaves a hold in
 * HeldFields, which outlives the row until a release method finds no queued row naming it. Row 0
 * of Events is no event but the sync position, which is why many statements ask for eventID > 0.
 */
#include "storage/EventsStorage.h"

#include "foundation/CompactJson.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
#include "records/DocumentParticipant.h"
#include "records/KernelEvents.h"
#include "storage/sd/query.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace CQ {

namespace {

using json = nlohmann::json;
using ParticipantID = DocumentParticipant::ID;

// Rows are deleted by identifier lists of at most this many numbers per
// statement, well below SQLite's limits on statement length.
constexpr std::size_t kRemoveBatchSize = 1000;

// The column order is a contract with readRows, which extracts the values by position. The hold
// key is left out because an EventRow does not carry it.
const char* const kSelectRows = "SELECT eventID, eventType, documentID, eventData FROM Events";

// The kinds of field rows (placed, changed, deleted), whose payload names the
// field as {"annotation": identifier text}.
constexpr bool isFieldKind(std::int32_t kind) noexcept
{
    // The kind must come without FailedMark, since a marked kind equals none of these; holdOfRow
    // strips the mark first.
    return kind == EventKind::FieldAdded || kind == EventKind::FieldChanged ||
           kind == EventKind::FieldRemoved;
}

// A held field that no queued field row names any more.
const std::string kSettled =
    "NOT EXISTS (SELECT 1 FROM Events WHERE Events.eventID > 0 AND Events.documentID = HeldFields.documentID "
    "AND Events.fieldID = HeldFields.fieldID)";

// The columns the queue is searched by: a document's rows (in row order),
// a document's rows of some kinds (its creations, its failed rows), the rows
// of some kinds (contacts, images), and the rows holding a key. Only rows
// that hold a key are in the last index: most rows hold none, and each
// index a row is in costs its removal one more encrypted page written. The
// index of every row by its key, which files of an earlier version have,
// goes.
const char* const kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS EventsByDocument ON Events (documentID)",
    "CREATE INDEX IF NOT EXISTS EventsByDocumentKind ON Events (documentID, eventType)",
    "CREATE INDEX IF NOT EXISTS EventsByKind ON Events (eventType)",
    "CREATE INDEX IF NOT EXISTS EventsByHoldKey ON Events (fieldID) WHERE fieldID IS NOT NULL",
    "DROP INDEX IF EXISTS EventsByHold",
};

// An event whose class does not fit the family of its kind throws here, and addEvent and addEvents
// turn that into row number 0 instead of storing a half-filled row.
template <class T>
const T& as(const Event& event)
{
    return dynamic_cast<const T&>(event); // std::bad_cast for a wrong class
}

// A JSON number as the integer type T, converted as the JSON library does,
// except that a floating-point value T cannot hold throws std::out_of_range:
// the library's plain cast of it would be undefined, and no row written here
// holds one.
template <class T>
T integerAs(const json& value)
{
    if (value.is_number_float()) {
        // The fraction is cut off before the range test, as the cast itself would do, so for an
        // unsigned 32-bit T the value -0.5 becomes zero and passes while -1.0 is refused.
        const double whole = std::trunc(value.get<double>());
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits); // the largest T + 1
        // For std::int64_t, digits is 63, so the accepted range is -2^63 up to but not including
        // 2^63. Both bounds are powers of two and therefore exact as doubles, which the largest T
        // itself would not be.
        const double lowest = std::numeric_limits<T>::is_signed ? -limit : 0.0;
        // Written as a negated "in range" test so that a NaN, for which both comparisons are
        // false, is refused too.
        if (!(whole >= lowest && whole < limit))
            throw std::out_of_range("event payload number out of range");
    }
    return value.get<T>();
}

// A participant as object keys: "user" (kind 1) or "user_email" (kind 2).
void writeUser(json& object, const ParticipantID& user)
{
    // A participant of neither kind adds no key at all. readUser then throws on the missing
    // "user_email", so such an entry does not read back as somebody else.
    if (user.kind == ParticipantID::UserKind)
        object["user"] = user.userID;
    else if (user.kind == ParticipantID::EmailKind)
        object["user_email"] = user.email;
}

// The reverse of writeUser. Throws when neither key is there or a value has the wrong type, which
// callers treat as a damaged payload.
ParticipantID readUser(const json& object)
{
    // The number is preferred if both keys are present.
    if (object.contains("user"))
        return ParticipantID::fromUser(integerAs<std::int64_t>(object.at("user")));
    return ParticipantID::fromEmail(object.at("user_email").get<std::string>());
}

// The kinds of participant rows that put a participant on the document or
// take them off (invited, removed), whose payload names the participant; a
// change (ParticipantChanged) holds under a key of its own, and the changes
// of a participant's own fields (their names) go out as field changes and
// hold nothing.
constexpr bool isParticipantEntryKind(std::int32_t kind) noexcept
{
    // Both kinds share one hold key per participant, so a queued removal keeps the hold that an
    // earlier invitation of the same participant set.
    return kind == EventKind::ParticipantInvited || kind == EventKind::ParticipantRemoved;
}

// The participant part of a hold key, and also the item text of a refused participant row: user 42
// gives "u42", an address gives "e" followed by it. refusedChanges parses this form back, and the
// text is stored in the file, so the two must change together.
std::string participantWho(const DocumentParticipant::ID& participant)
{
    return participant.kind == ParticipantID::EmailKind ? "e" + participant.email
                                                        : "u" + std::to_string(participant.userID);
}

// What a row holds: the field a field row's payload names, as text, the
// name of the document (its text `documentText`) of a row that renamed it,
// or the participant a participant row names on that document, or the image
// an image row changed; none for other rows and payloads that do not read.
std::optional<std::string> holdOfRow(std::int32_t eventType, const std::string& documentText,
                                     const std::string& data)
{
    // A failed row holds the same thing as before it was marked, so the mark is taken off before
    // the kinds are compared.
    const std::int32_t kind = eventType & ~EventsStorage::FailedMark;
    try {
        if (isFieldKind(kind))
            return json::parse(data).at("annotation").get<std::string>();
        if (kind == EventKind::DocumentPropertiesChanged) {
            // The payload is the bitset written out as text, with bit 0 as its last character;
            // other characters than 0 and 1 make the constructor throw, which ends in no hold.
            const DocumentFieldsUpdateEventImpl::Fields fields(
                json::parse(data).at("fields").get<std::string>());
            // A row has room for one key, so the name is tested first and a row with both bits set
            // holds the name.
            if (fields.test(DocumentFieldsUpdateEventImpl::NameField))
                return EventsStorage::documentHoldKey(DocumentHold::Name, documentText);
            if (fields.test(DocumentFieldsUpdateEventImpl::NoteField))
                return EventsStorage::documentHoldKey(DocumentHold::Note, documentText);
            return std::nullopt;
        }
        // For a move and for a new sign order the kind alone settles the key, so the payload is
        // not parsed and cannot make the row lose its hold.
        if (kind == EventKind::DocumentMoved)
            return EventsStorage::documentHoldKey(DocumentHold::Folder, documentText);
        if (kind == EventKind::SignOrderChanged)
            return EventsStorage::documentHoldKey(DocumentHold::SignOrder, documentText);
        if (isParticipantEntryKind(kind))
            return EventsStorage::participantHoldKey(documentText, readUser(json::parse(data)));
        if (kind == EventKind::ParticipantChanged)
            return EventsStorage::participantChangeHoldKey(documentText, readUser(json::parse(data)));
        if (kind == EventKind::InitialsChanged || kind == EventKind::SignatureChanged)
            return EventsStorage::legalsHoldKey(kind == EventKind::SignatureChanged);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The "contacts" payload of a ContactsSaved row. contactsFromJson requires each key written here,
// so a key added or renamed on one side has to follow on the other, and rows already queued in
// files still have the old ones.
json contactsToJson(const std::vector<ContactInfo>& contacts)
{
    json list = json::array();
    for (const auto& contact : contacts) {
        // The JSON library reads a braced list of pairs that each start with a string as an
        // object, so this builds one object and not an array of arrays.
        json item = {{"id", contact.recordID},       {"firstname", contact.firstName},
                     {"lastname", contact.lastName}, {"company", contact.company},
                     {"email", contact.email},       {"avatar", contact.avatarURL},
                     {"type", contact.accountStatus}};
        // The participant adds its own key, "user" or "user_email", beside the contact's "email",
        // so the two addresses do not overwrite each other.
        writeUser(item, contact.user);
        list.push_back(std::move(item));
    }
    return list;
}

// One contact with a missing or mistyped key throws and fails the whole list, so a damaged row is
// passed over by enumEvents as a unit and not delivered with contacts left out.
std::vector<ContactInfo> contactsFromJson(const json& list)
{
    std::vector<ContactInfo> contacts;
    for (const auto& item : list) {
        contacts.emplace_back(readUser(item), integerAs<std::int64_t>(item.at("id")),
                              item.at("firstname").get<std::string>(), item.at("lastname").get<std::string>(),
                              item.at("company").get<std::string>(), item.at("email").get<std::string>(),
                              item.at("avatar").get<std::string>(),
                              integerAs<std::uint32_t>(item.at("type")));
    }
    return contacts;
}

// Kind 1 as its number, kind 2 as its address.
json participantsToJson(const std::vector<ParticipantID>& participants)
{
    // Starts as an array so that an empty list is stored as [] and not as null. Participants of
    // neither kind are left out, so the stored list can be shorter than the given one.
    json list = json::array();
    for (const auto& participant : participants) {
        if (participant.kind == ParticipantID::UserKind)
            list.push_back(participant.userID);
        else if (participant.kind == ParticipantID::EmailKind)
            list.push_back(participant.email);
    }
    return list;
}

// The JSON type tells the kinds apart: a string is an address, anything else is read as a user
// number, and a value that is neither throws.
std::vector<ParticipantID> participantsFromJson(const json& list)
{
    std::vector<ParticipantID> participants;
    for (const auto& item : list) {
        if (item.is_string())
            participants.push_back(ParticipantID::fromEmail(item.get<std::string>()));
        else
            participants.push_back(ParticipantID::fromUser(integerAs<std::int64_t>(item)));
    }
    return participants;
}

} // namespace

// Picks the payload by the family of the event's kind, and throws if the event's class does not
// belong to that family. The keys written here are the ones rebuildEvent and, for some kinds,
// holdOfRow ask for by name. The Info goes into the row as given, but insertRow stores only its
// type: the row number comes from the database.
EventsStorage::EventRow eventToRow(const Event& event)
{
    const Event::Info& info = event.info();
    Object::ID documentID;
    // The first payload["..."] assignment turns the null into an object. Families without a
    // payload store the null, which still parses as JSON when the row is rebuilt.
    json payload; // null unless the kind has a payload

    switch (eventFamily(info.eventType)) {
    case EventFamily::Document:
        documentID = as<DocumentEvent>(event).documentID();
        break;
    case EventFamily::DocumentRemove: {
        const auto& e = as<DocumentRemoveEvent>(event);
        documentID = e.documentID();
        payload["name"] = e.name();
        break;
    }
    case EventFamily::DocumentProgress: {
        const auto& e = as<DocumentProgressEvent>(event);
        documentID = e.documentID();
        // A float fits into a double exactly, so the cast back to float in rebuildEvent gives the
        // same value.
        payload["progress"] = static_cast<double>(e.progress());
        break;
    }
    case EventFamily::DocumentResult: {
        const auto& e = as<DocumentResultEvent>(event);
        documentID = e.documentID();
        // The result is stored as an unsigned number and turned back into a signed one on reading:
        // -1 is written as 4294967295 and comes back as -1.
        payload["result"] = static_cast<std::uint32_t>(e.result());
        break;
    }
    case EventFamily::DocumentAnnotation: {
        const auto& e = as<DocumentAnnotationEvent>(event);
        documentID = e.documentID();
        payload["annotation"] = e.annotationID().toString();
        break;
    }
    case EventFamily::DocumentParticipant: {
        const auto& e = as<DocumentParticipantEvent>(event);
        documentID = e.documentID();
        // Made an object beforehand because writeUser may add no key, and the payload should be an
        // object in that case too.
        payload = json::object();
        writeUser(payload, e.participantID());
        break;
    }
    case EventFamily::DocumentFieldsUpdate: {
        const auto& e = as<DocumentFieldsUpdateEventImpl>(event);
        documentID = e.documentID();
        // Written with the highest bit first, one character per bit. Both rebuildEvent and
        // holdOfRow depend on this form.
        payload["fields"] = e.fields().to_string();
        break;
    }
    case EventFamily::DocumentChangeParent: {
        const auto& e = as<DocumentChangeParentEvent>(event);
        documentID = e.documentID();
        payload["parentID"] = e.parentID().toString();
        break;
    }
    case EventFamily::File: {
        const auto& e = as<FileEvent>(event);
        documentID = e.documentID();
        payload["file"] = e.fileID().toString();
        break;
    }
    case EventFamily::FileProgress: {
        const auto& e = as<FileProgressEvent>(event);
        documentID = e.documentID();
        payload["file"] = e.fileID().toString();
        payload["progress"] = static_cast<double>(e.progress());
        break;
    }
    case EventFamily::Contact: {
        // Stored so that an undelivered contact push can be rebuilt and sent
        // again like every other event.
        const auto& e = as<ContactEvent>(event);
        // One family, two payload forms: saved contacts are stored in full, while the other
        // contact kinds store just the participants.
        if (info.eventType == EventKind::ContactsSaved)
            payload["contacts"] = contactsToJson(e.contacts());
        else
            payload["participants"] = participantsToJson(e.participants());
        break;
    }
    case EventFamily::Session:
    case EventFamily::Legals:
    case EventFamily::Unknown:
        break;
    }
    // An event without a document leaves documentID as it was default-constructed, and its text
    // goes into the row all the same.
    return {info, documentID, compactJson(payload)};
}

// Builds the event object of the row's kind and hands it to fn for the length of the call; the
// object is a temporary, so fn must not keep a reference to it. Returns what fn returned, false
// meaning stop. A payload that is not JSON or lacks its key throws before fn is reached, which
// enumEvents relies on to tell damaged rows from failures in fn.
bool rebuildEvent(const EventsStorage::EventRow& row, const EventsStorage::EventFunction& fn)
{
    const auto& [info, documentID, text] = row;
    const json payload = json::parse(text);
    // Fills the constructor arguments for a participant that the payload does not supply.
    const ParticipantID& none = DocumentParticipant::noParticipant();

    switch (eventFamily(info.eventType)) {
    case EventFamily::Session:
        return fn(SessionEventImpl(info));
    case EventFamily::Legals:
        return fn(LegalsEventImpl(info));
    case EventFamily::Contact:
        if (info.eventType == EventKind::ContactsSaved)
            return fn(ContactEventImpl(info, contactsFromJson(payload.at("contacts"))));
        if (info.eventType == EventKind::ContactsRemoved)
            return fn(ContactEventImpl(info, participantsFromJson(payload.at("participants"))));
        // A contact kind without a rebuild rule is passed over, and true keeps the enumeration
        // going. Unknown families end the same way below.
        return true;
    case EventFamily::Document:
        return fn(DocumentEventImpl(info, documentID, none));
    case EventFamily::DocumentRemove:
        return fn(DocumentRemoveEventImpl(info, documentID, payload.at("name").get<std::string>(), none,
                                          ContactInfo()));
    case EventFamily::DocumentProgress:
        return fn(DocumentProgressEventImpl(info, documentID,
                                            static_cast<float>(payload.at("progress").get<double>()), none));
    case EventFamily::DocumentResult:
        // Read as unsigned first, since a stored 4294967295 is out of range for a signed 32-bit
        // integer, then cast to the signed code.
        return fn(DocumentResultEventImpl(
            info, documentID, static_cast<std::int32_t>(integerAs<std::uint32_t>(payload.at("result"))),
            none));
    case EventFamily::DocumentAnnotation:
        return fn(DocumentAnnotationEventImpl(
            info, documentID, Object::ID::fromString(payload.at("annotation").get<std::string>()), none));
    case EventFamily::DocumentParticipant:
        return fn(DocumentParticipantEventImpl(info, documentID, readUser(payload), none));
    case EventFamily::DocumentFieldsUpdate: {
        // The first six characters, the last of them bit 0.
        const DocumentFieldsUpdateEventImpl::Fields fields(payload.at("fields").get<std::string>(), 0,
                                                           DocumentFieldsUpdateEventImpl::Fields().size());
        return fn(DocumentFieldsUpdateEventImpl(info, documentID, none, fields));
    }
    case EventFamily::DocumentChangeParent:
        return fn(DocumentChangeParentEventImpl(
            info, documentID, Object::ID::fromString(payload.at("parentID").get<std::string>()), none));
    case EventFamily::File:
        // The file events take the file before the document, unlike the document events, where
        // documentID directly follows info.
        return fn(
            FileEventImpl(info, Object::ID::fromString(payload.at("file").get<std::string>()), documentID));
    case EventFamily::FileProgress:
        return fn(FileProgressEventImpl(info, Object::ID::fromString(payload.at("file").get<std::string>()),
                                        documentID,
                                        static_cast<float>(payload.at("progress").get<double>())));
    case EventFamily::Unknown:
        break;
    }
    return true;
}

namespace {

// Reads the text setSyncPosition writes: "250 1 3" gives server event 250, caught up, lists 3.
// Later numbers may be missing, so "250 1" leaves listsToLoad at its default, and a text that does
// not start with a number gives position 0 with the other members at their defaults.
EventsStorage::SyncPosition parseSyncPosition(const std::string& text)
{
    EventsStorage::SyncPosition position;
    const char* const end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, position.lastServerEventID);
    if (error != std::errc()) {
        position.lastServerEventID = 0;
        return position;
    }
    // std::from_chars does not skip spaces, so they are stepped over by hand here and before the
    // third number.
    const char* flagText = next;
    while (flagText != end && *flagText == ' ')
        ++flagText;
    int flag = 0;
    // If no flag can be read, flag stays 0 and ptr points where reading began, so caughtUp becomes
    // false. Just the exact value 1 counts as caught up.
    const char* listsText = std::from_chars(flagText, end, flag).ptr;
    position.caughtUp = flag == 1;
    while (listsText != end && *listsText == ' ')
        ++listsText;
    std::uint32_t lists = 0;
    if (std::from_chars(listsText, end, lists).ec == std::errc())
        position.listsToLoad = lists;
    return position;
}

} // namespace

// Brings the file to the layout the methods below expect, whether it is new or was written before.
// Each step may run again on a finished file without changing it: tables and indexes are made if
// absent, columns are added if absent, and row 0 is inserted if absent.
EventsStorage::EventsStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{
    // AUTOINCREMENT keeps SQLite from giving the number of a deleted row to a later one.
    // UnansweredRows, and callers that remember row numbers, would otherwise mistake a new event
    // for an old one.
    m_db.exec("CREATE TABLE IF NOT EXISTS Events (eventID INTEGER PRIMARY KEY AUTOINCREMENT, eventType "
              "INTEGER, documentID TEXT, eventData TEXT, fieldID TEXT)");
    m_db.exec(
        "CREATE TABLE IF NOT EXISTS HeldFields (fieldID TEXT PRIMARY KEY, documentID TEXT, imageID TEXT)");
    m_db.exec("CREATE TABLE IF NOT EXISTS DocumentsToDescribe (documentID TEXT PRIMARY KEY)");
    m_db.exec("CREATE TABLE IF NOT EXISTS RefusedChanges (documentID TEXT NOT NULL, kind INTEGER NOT NULL, "
              "item TEXT NOT NULL, PRIMARY KEY (documentID, kind, item))");
    m_db.exec("CREATE TABLE IF NOT EXISTS RemovedImages (fileID TEXT PRIMARY KEY)");
    m_db.exec("CREATE TABLE IF NOT EXISTS UnansweredRows (eventID INTEGER PRIMARY KEY)");
    m_db.begin();
    // Rows delivered or dropped since are no longer waited for.
    m_db.exec("DELETE FROM UnansweredRows WHERE eventID NOT IN (SELECT eventID FROM Events)");
    // Has to come before the indexes, because EventsByHoldKey is built on fieldID, which an older
    // Events table does not have yet.
    addMissingColumns();
    // The pump looks rows up by these for every row it pushes: without an
    // index each look-up reads the whole queue. A file of an earlier version
    // gets them here.
    for (const char* index : kCreateIndexes)
        m_db.exec(index);
    {
        sd::query q(m_db);
        // Row 0 carries the sync position. IGNORE leaves the position of an existing file as it
        // is, and since 0 is taken explicitly, event rows are numbered from 1, which lets 0 mean
        // "no row" throughout.
        q << "INSERT OR IGNORE INTO Events (eventID, eventType, documentID, eventData) VALUES (0, 0, '0', "
             "'0 0')";
        q.step();
    }
    m_db.commit();
}

// Returns the new row's number, or 0 if the event could not be converted or stored. Conversion is
// done before insertEvent starts a transaction, so a bad event leaves the database untouched.
std::int64_t EventsStorage::addEvent(const Event& event)
{
    EventRow row;
    try {
        row = eventToRow(event);
    } catch (const std::exception&) {
        return 0;
    }
    return insertEvent(row);
}

// The result runs parallel to events: an event that cannot be converted gets 0 in its place while
// the others are still stored. With three events and a bad second one the answer is like {8, 0,
// 9}. The inserts share one transaction, so they are written together and at the cost of one
// commit. The pointers must not be null.
std::vector<std::int64_t> EventsStorage::addEvents(const std::vector<std::shared_ptr<Event>>& events)
{
    std::vector<std::optional<EventRow>> rows;
    rows.reserve(events.size());
    for (const auto& event : events) {
        try {
            rows.emplace_back(eventToRow(*event));
        } catch (const std::exception&) {
            // An empty optional keeps the indexes of rows and events in step.
            rows.emplace_back();
        }
    }
    // The answer if the database fails: no event counts as stored, and the list still has one
    // number per event.
    const std::vector<std::int64_t> none(events.size(), 0);
    return run(none, [&] {
        std::vector<std::int64_t> rowIDs(events.size(), 0);
        m_db.begin();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i])
                continue;
            rowIDs[i] = insertRow(*rows[i]);
        }
        m_db.commit();
        return rowIDs;
    });
}

// The transaction is needed because insertRow may write two tables, and a change should not be
// queued without its hold.
std::int64_t EventsStorage::insertEvent(const EventRow& row)
{
    return run(std::int64_t{0}, [&] {
        m_db.begin();
        const std::int64_t rowID = insertRow(row);
        m_db.commit();
        return rowID;
    });
}

bool EventsStorage::hasColumn(const char* table, const std::string& column)
{
    sd::query columns(m_db);
    columns << std::string("PRAGMA table_info(") + table + ")";
    while (columns.step()) {
        std::int64_t index = 0;
        std::string name;
        columns >> index >> name;
        if (name == column)
            return true;
    }
    return false;
}

// Upgrades an older file inside the constructor's transaction, so an upgrade that breaks off does
// not leave fieldID added but unfilled. That matters because the presence of the column is the
// sole sign that the filling was done.
void EventsStorage::addMissingColumns()
{
    // A file of an earlier version: its holds noted no image.
    if (!hasColumn("HeldFields", "imageID"))
        m_db.exec("ALTER TABLE HeldFields ADD COLUMN imageID TEXT");
    if (hasColumn("Events", "fieldID"))
        return;
    // Its field rows name their field in the payload only.
    m_db.exec("ALTER TABLE Events ADD COLUMN fieldID TEXT");
    // Collected first and written afterwards, so that the table is not updated while a statement
    // is still reading it.
    std::vector<std::pair<std::int64_t, std::string>> fields;
    {
        sd::query rows(m_db);
        rows << "SELECT eventID, eventType, documentID, eventData FROM Events WHERE eventID > 0";
        while (rows.step()) {
            std::int64_t eventID = 0;
            int eventType = 0;
            std::string documentText;
            std::string data;
            rows >> eventID >> eventType >> documentText >> data;
            if (auto field = holdOfRow(eventType, documentText, data))
                fields.emplace_back(eventID, std::move(*field));
        }
    }
    for (const auto& [eventID, field] : fields) {
        sd::query update(m_db);
        update << "UPDATE Events SET fieldID = ? WHERE eventID = ?" << field << eventID;
        update.step();
    }
}

// Adds the row and, if it holds something, its hold. Begins no transaction of its own, so the
// caller must have one open. Afterwards fieldID of the row and the key in HeldFields are the same
// text, which is what kSettled compares.
std::int64_t EventsStorage::insertRow(const EventRow& row)
{
    const auto& [info, documentID, data] = row;
    const std::optional<std::string> field = holdOfRow(info.eventType, documentID.toString(), data);
    sd::query q(m_db);
    // Without a hold the column is left NULL and not set to an empty text, which keeps the row out
    // of the partial index on fieldID.
    if (field)
        q << "INSERT INTO Events (eventType, documentID, eventData, fieldID) VALUES (?, ?, ?, ?)"
          << int{info.eventType} << documentID.toString() << data << *field;
    else
        q << "INSERT INTO Events (eventType, documentID, eventData) VALUES (?, ?, ?)" << int{info.eventType}
          << documentID.toString() << data;
    q.step();
    // Must be read before the insert into HeldFields below, which would replace the connection's
    // last row number with its own.
    const std::int64_t rowID = m_db.lastInsertRowID();
    m_lastEventID = rowID;
    if (field) {
        sd::query hold(m_db);
        // A hold standing already keeps the image it noted.
        hold << "INSERT OR IGNORE INTO HeldFields (fieldID, documentID) VALUES (?, ?)" << *field
             << documentID.toString();
        hold.step();
    }
    return rowID;
}

// A field's key is its bare identifier text, the same text its rows carry under "annotation". The
// other kinds of hold put a prefix before theirs.
bool EventsStorage::isFieldHeld(const Object::ID& fieldID)
{
    return isHeld(fieldID.toString());
}

// Notes the image on a standing hold. Without a hold the update touches no row and the answer is
// still Ok, so Ok does not prove that anything was noted.
Result EventsStorage::noteHeldImage(const Object::ID& fieldID, const Object::ID& fileID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "UPDATE HeldFields SET imageID = ? WHERE fieldID = ?" << fileID.toString() << fieldID.toString();
        q.step();
        return Result::Ok;
    });
}

// The IS NOT NULL makes a hold without a noted image look the same as no hold at all.
Object::ID EventsStorage::heldImage(const Object::ID& fieldID)
{
    return run(Object::ID(), [&] {
        sd::query q(m_db);
        q << "SELECT imageID FROM HeldFields WHERE fieldID = ? AND imageID IS NOT NULL" << fieldID.toString();
        std::string text;
        if (q.step())
            q >> text;
        return Object::ID::fromString(text);
    });
}

bool EventsStorage::isNameHeld(const Object::ID& documentID)
{
    return isDocumentHeld(DocumentHold::Name, documentID);
}

bool EventsStorage::isDocumentHeld(DocumentHold property, const Object::ID& documentID)
{
    return isHeld(documentHoldKey(property, documentID));
}

// Builds the key from the property and the document's text, for example "note:" plus the text.
// Keys are stored in the file and compared as whole strings, so changing a prefix would cut
// standing holds off from their look-ups.
std::string EventsStorage::documentHoldKey(DocumentHold property, const std::string& documentText)
{
    switch (property) {
    case DocumentHold::Note:
        return "note:" + documentText;
    case DocumentHold::Folder:
        return "folder:" + documentText;
    case DocumentHold::SignOrder:
        return "sign-order:" + documentText;
    case DocumentHold::Name:
        break;
    }
    // The name case leaves the switch to arrive here, so a value outside the enumeration still
    // gets a key and the function returns on each path.
    return NameHoldPrefix + documentText;
}

std::string EventsStorage::documentHoldKey(DocumentHold property, const Object::ID& documentID)
{
    return documentHoldKey(property, documentID.toString());
}

// True for either of two independent holds: being put on or taken off the document, or a change of
// the participant there. Callers that care about the first alone use isParticipantEntryHeld.
bool EventsStorage::isParticipantHeld(const Object::ID& documentID,
                                      const DocumentParticipant::ID& participant)
{
    return isParticipantEntryHeld(documentID, participant) ||
           isHeld(participantChangeHoldKey(documentID.toString(), participant));
}

bool EventsStorage::isParticipantEntryHeld(const Object::ID& documentID,
                                           const DocumentParticipant::ID& participant)
{
    return isHeld(participantHoldKey(documentID, participant));
}

// For user 42 the key ends in the document's text, a colon and "u42". The document is part of it,
// so the same participant can be held on one document and free on another.
std::string EventsStorage::participantHoldKey(const std::string& documentText,
                                              const DocumentParticipant::ID& participant)
{
    return ParticipantHoldPrefix + documentText + ":" + participantWho(participant);
}

// The same shape under another prefix, so a queued change and a queued invitation of one
// participant are held and released separately.
std::string EventsStorage::participantChangeHoldKey(const std::string& documentText,
                                                    const DocumentParticipant::ID& participant)
{
    return ParticipantChangeHoldPrefix + documentText + ":" + participantWho(participant);
}

std::string EventsStorage::participantHoldKey(const Object::ID& documentID,
                                              const DocumentParticipant::ID& participant)
{
    return participantHoldKey(documentID.toString(), participant);
}

// No document is part of this key: there is one hold for the signature and one for the initials.
std::string EventsStorage::legalsHoldKey(bool signature)
{
    return LegalsHoldPrefix + (signature ? "signature" : "initials");
}

// Asks HeldFields and not the queue, so a hold still counts after its row has been delivered and
// removed, until one of the release methods takes it away.
bool EventsStorage::isHeld(const std::string& key)
{
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM HeldFields WHERE fieldID = ?" << key;
        return q.step();
    });
}

// Notes the image and cuts the list down to the newest kRemovedImagesKept in the same transaction.
Result EventsStorage::addRemovedImage(const Object::ID& fileID)
{
    return run(Result::Failed, [&] {
        m_db.begin();
        {
            // Noted again, it counts as the newest.
            sd::query q(m_db);
            // REPLACE deletes an existing row and inserts a new one with the highest rowid. That
            // is what moves the image to the newest end; IGNORE would leave it at its old place,
            // where the trimming below could drop it.
            q << "INSERT OR REPLACE INTO RemovedImages (fileID) VALUES (?)" << fileID.toString();
            q.step();
        }
        {
            sd::query q(m_db);
            q << "DELETE FROM RemovedImages WHERE rowid NOT IN "
                 "(SELECT rowid FROM RemovedImages ORDER BY rowid DESC LIMIT ?)"
              << kRemovedImagesKept;
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

bool EventsStorage::isRemovedImage(const Object::ID& fileID)
{
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM RemovedImages WHERE fileID = ?" << fileID.toString();
        return q.step();
    });
}

// Lists the queued rows with this key, oldest first, failed ones included. Comparing fieldID with
// a value rules out NULL, so SQLite can use the partial index EventsByHoldKey here.
std::vector<std::int64_t> EventsStorage::rowsHolding(const std::string& key)
{
    return run(std::vector<std::int64_t>(), [&] {
        std::vector<std::int64_t> rows;
        sd::query q(m_db);
        q << "SELECT eventID FROM Events WHERE eventID > 0 AND fieldID = ? ORDER BY eventID" << key;
        while (q.step()) {
            std::int64_t rowID = 0;
            q >> rowID;
            rows.push_back(rowID);
        }
        return rows;
    });
}

// Finds the document's creation rows with and without the failed mark, oldest first. Both types
// are named because the mark is part of the stored eventType.
std::vector<std::int64_t> EventsStorage::creationRows(const Object::ID& documentID)
{
    return run(std::vector<std::int64_t>(), [&] {
        std::vector<std::int64_t> rows;
        sd::query q(m_db);
        // Sorted here: ordered by the query, the rows would be found along
        // the row numbers, every row of the document in turn.
        q << "SELECT eventID FROM Events WHERE eventID > 0 AND documentID = ? AND eventType IN (?, ?)"
          << documentID.toString() << static_cast<int>(EventKind::DocumentAdded)
          << static_cast<int>(EventKind::DocumentAdded | FailedMark);
        while (q.step()) {
            std::int64_t rowID = 0;
            q >> rowID;
            rows.push_back(rowID);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    });
}

// Orders a request so that creation rows come first, each group by row number: with a change in
// row 3 and creations in rows 5 and 7, the order is 5, 7, 3. A document's creation can so be
// handled before the changes that depend on it.
EventsStorage::Request EventsStorage::creationsFirst(const Request& request)
{
    const std::string creation = "eventType IN (" + std::to_string(EventKind::DocumentAdded) + ", " +
                                 std::to_string(EventKind::DocumentAdded | FailedMark) + ")";
    return request && Request(std::string(), "CASE WHEN " + creation + " THEN 0 ELSE 1 END, eventID");
}

// Sweeps the whole table, which also clears holds that a release after an earlier removal did not
// reach.
Result EventsStorage::releaseSettledFields()
{
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << "DELETE FROM HeldFields WHERE " + kSettled;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result EventsStorage::releaseSettledFields(const std::vector<Object::ID>& fieldIDs)
{
    std::vector<std::string> keys;
    keys.reserve(fieldIDs.size());
    for (const Object::ID& fieldID : fieldIDs)
        keys.push_back(fieldID.toString());
    return releaseSettled(keys);
}

// Detaches the document's invitation rows, failed ones included, from their holds while leaving
// the rows queued, then releases the holds nothing else names. If user 42 also has a queued
// removal on the document, that row carries the same key and the hold stays.
Result EventsStorage::releaseInvitationHolds(const Object::ID& documentID)
{
    const std::string text = documentID.toString();
    std::vector<std::string> keys;
    const Result cleared = run(Result::Failed, [&] {
        m_db.begin();
        for (const int kind :
             {int{EventKind::ParticipantInvited}, int{EventKind::ParticipantInvited | FailedMark}}) {
            // The keys are read before the update below, which erases them from the rows.
            sd::query held(m_db);
            held << "SELECT DISTINCT fieldID FROM Events WHERE eventID > 0 AND documentID = ? AND "
                    "eventType = ? AND fieldID IS NOT NULL"
                 << text << kind;
            while (held.step()) {
                std::string key;
                held >> key;
                keys.push_back(std::move(key));
            }
            sd::query clear(m_db);
            clear << "UPDATE Events SET fieldID = NULL WHERE eventID > 0 AND documentID = ? AND eventType = ?"
                  << text << kind;
            clear.step();
        }
        m_db.commit();
        return Result::Ok;
    });
    // The release runs after the first transaction has ended, because releaseSettled begins its
    // own. Should it fail, the rows are already detached and the holds count as settled, so
    // releaseSettledFields can still clear them.
    if (cleared != Result::Ok || keys.empty())
        return cleared;
    return releaseSettled(keys);
}

Result EventsStorage::releaseSettledName(const Object::ID& documentID)
{
    return releaseSettled({documentHoldKey(DocumentHold::Name, documentID)});
}

// Drops each listed hold that no queued row names. A key that is still named is left alone without
// an error, so Ok does not mean that all the keys are free now. Repeated keys do no harm: the
// second delete finds nothing.
Result EventsStorage::releaseSettled(const std::vector<std::string>& keys)
{
    return run(Result::Failed, [&] {
        m_db.begin();
        for (const std::string& key : keys) {
            sd::query q(m_db);
            q << "DELETE FROM HeldFields WHERE fieldID = ? AND " + kSettled << key;
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

// Notes the document and drops the oldest ones beyond limit. With A, B and C noted and a limit of
// 2, adding D drops A and then B. A document already noted keeps its place, and nothing is dropped
// then.
Result EventsStorage::addDocumentToDescribe(const Object::ID& documentID, std::size_t limit,
                                            DescribeAdded* outcome)
{
    const std::string text = documentID.toString();
    // At least 1 is kept so that the document just added is not dropped at once. The upper bound
    // keeps the cast from turning a huge limit into a negative offset.
    const auto kept = static_cast<std::int64_t>(std::min<std::size_t>(
        std::max<std::size_t>(limit, 1), static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
    return run(Result::Failed, [&] {
        DescribeAdded done;
        m_db.begin();
        {
            sd::query q(m_db);
            q << "SELECT 1 FROM DocumentsToDescribe WHERE documentID = ?" << text;
            done.added = !q.step();
        }
        if (done.added) {
            sd::query insert(m_db);
            insert << "INSERT INTO DocumentsToDescribe (documentID) VALUES (?)" << text;
            insert.step();
            std::vector<std::string> over;
            {
                sd::query q(m_db);
                // SQLite allows OFFSET only together with LIMIT, and -1 means no limit: skip the
                // newest rows to be kept and take the rest.
                q << "SELECT documentID FROM DocumentsToDescribe ORDER BY rowid DESC LIMIT -1 OFFSET ?"
                  << kept;
                while (q.step()) {
                    std::string old;
                    q >> old;
                    over.push_back(std::move(old));
                }
            }
            // Oldest first, as they were added.
            for (auto old = over.rbegin(); old != over.rend(); ++old) {
                sd::query remove(m_db);
                remove << "DELETE FROM DocumentsToDescribe WHERE documentID = ?" << *old;
                remove.step();
                done.dropped.push_back(Object::ID::fromString(*old));
            }
        }
        m_db.commit();
        // Filled in after the commit, so the caller does not hear of additions or drops that were
        // not written; on failure outcome is left as it was.
        if (outcome)
            *outcome = std::move(done);
        return Result::Ok;
    });
}

Result EventsStorage::removeDocumentToDescribe(const Object::ID& documentID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "DELETE FROM DocumentsToDescribe WHERE documentID = ?" << documentID.toString();
        q.step();
        return Result::Ok;
    });
}

bool EventsStorage::isDocumentToDescribe(const Object::ID& documentID)
{
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM DocumentsToDescribe WHERE documentID = ?" << documentID.toString();
        return q.step();
    });
}

// Returns them in the order they were noted, which is also the order in which
// addDocumentToDescribe drops them.
std::vector<Object::ID> EventsStorage::documentsToDescribe()
{
    return run(std::vector<Object::ID>(), [&] {
        std::vector<Object::ID> documents;
        sd::query q(m_db);
        q << "SELECT documentID FROM DocumentsToDescribe ORDER BY rowid";
        while (q.step()) {
            std::string text;
            q >> text;
            documents.push_back(Object::ID::fromString(text));
        }
        return documents;
    });
}

namespace {

// The kinds of RefusedChanges rows.
constexpr int kRefusedField = 0;
// These numbers are stored in the kind column, so they must keep their meaning for files already
// written; a new kind needs a new number and a branch in refusedChanges.
constexpr int kRefusedProperty = 1;
constexpr int kRefusedParticipant = 2;

// Each change as its row: (document, kind, item).
std::vector<std::tuple<std::string, int, std::string>> refusedRows(const RefusedChanges& changes)
{
    std::vector<std::tuple<std::string, int, std::string>> rows;
    for (const auto& [documentID, fieldID] : changes.fields)
        rows.emplace_back(documentID.toString(), kRefusedField, fieldID.toString());
    // A property is stored as the number of its DocumentHold value, so renumbering that
    // enumeration would change what stored rows mean.
    for (const auto& [documentID, property] : changes.properties)
        rows.emplace_back(documentID.toString(), kRefusedProperty,
                          std::to_string(static_cast<int>(property)));
    for (const auto& [documentID, participant] : changes.participants)
        rows.emplace_back(documentID.toString(), kRefusedParticipant, participantWho(participant));
    return rows;
}

} // namespace

// Runs statement once for each change that is not also in except, in one transaction. The
// statement must have exactly three placeholders in the order document, kind, item.
Result EventsStorage::forEachRefusedRow(const RefusedChanges& changes, const char* statement,
                                        const RefusedChanges& except)
{
    auto rows = refusedRows(changes);
    const auto left = refusedRows(except);
    // Whole triples are compared, so a change is spared only if document, kind and item agree.
    rows.erase(std::remove_if(
                   rows.begin(), rows.end(),
                   [&](const auto& row) { return std::find(left.begin(), left.end(), row) != left.end(); }),
               rows.end());
    return run(Result::Failed, [&] {
        m_db.begin();
        for (const auto& [documentID, kind, item] : rows) {
            sd::query q(m_db);
            q << statement << documentID << kind << item;
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

// IGNORE lets a change be reported again: the three columns form the primary key, and the first
// row stays with its place in the order.
Result EventsStorage::addRefusedChanges(const RefusedChanges& changes)
{
    return forEachRefusedRow(
        changes, "INSERT OR IGNORE INTO RefusedChanges (documentID, kind, item) VALUES (?, ?, ?)");
}

// Changes named in both arguments stay stored. Removing one that is not stored is no error.
Result EventsStorage::removeRefusedChanges(const RefusedChanges& changes, const RefusedChanges& except)
{
    return forEachRefusedRow(
        changes, "DELETE FROM RefusedChanges WHERE documentID = ? AND kind = ? AND item = ?", except);
}

// Turns the stored rows back into lists, each in the order its changes were added. A row that does
// not read is passed over, so one bad row does not cost the others.
RefusedChanges EventsStorage::refusedChanges()
{
    return run(RefusedChanges(), [&] {
        RefusedChanges changes;
        sd::query q(m_db);
        q << "SELECT documentID, kind, item FROM RefusedChanges ORDER BY rowid";
        while (q.step()) {
            std::string documentText;
            int kind = 0;
            std::string item;
            q >> documentText >> kind >> item;
            const Object::ID documentID = Object::ID::fromString(documentText);
            // The check for an empty item also makes item[0] below valid.
            if (documentID.isZero() || item.empty())
                continue;
            if (kind == kRefusedField) {
                const Object::ID fieldID = Object::ID::fromString(item);
                if (!fieldID.isZero())
                    changes.fields.emplace_back(documentID, fieldID);
            } else if (kind == kRefusedProperty) {
                // Starts below the valid range, so an item that is not a number fails the test
                // that follows.
                int number = -1;
                (void)std::from_chars(item.data(), item.data() + item.size(), number);
                // Relies on Name being the lowest and SignOrder the highest value of DocumentHold.
                // A property added after SignOrder would be stored but skipped here until the
                // upper bound is moved.
                if (number >= static_cast<int>(DocumentHold::Name) &&
                    number <= static_cast<int>(DocumentHold::SignOrder))
                    changes.properties.emplace_back(documentID, static_cast<DocumentHold>(number));
            } else if (kind == kRefusedParticipant) {
                // Undoes participantWho: the first letter gives the kind and the rest is the
                // address or the user number, so "u42" becomes user 42. User number 0 is not
                // accepted.
                if (item[0] == 'e') {
                    changes.participants.emplace_back(documentID, ParticipantID::fromEmail(item.substr(1)));
                } else if (std::int64_t user = 0;
                           item[0] == 'u' &&
                           std::from_chars(item.data() + 1, item.data() + item.size(), user).ec ==
                               std::errc() &&
                           user != 0) {
                    changes.participants.emplace_back(documentID, ParticipantID::fromUser(user));
                }
            }
        }
        return changes;
    });
}

// Lists what releaseSettledFields without arguments would delete, but deletes nothing.
std::vector<std::string> EventsStorage::settledHolds()
{
    return run(std::vector<std::string>(), [&] {
        std::vector<std::string> keys;
        sd::query q(m_db);
        q << std::string("SELECT fieldID FROM HeldFields WHERE ") + kSettled;
        while (q.step()) {
            std::string key;
            q >> key;
            keys.push_back(std::move(key));
        }
        return keys;
    });
}

// Removes the row but not its hold, which stays until a release method is called. Number 0 is
// refused because that row is the sync position. A number that is not in the table still gives Ok.
Result EventsStorage::removeEvent(std::int64_t eventID)
{
    if (eventID == 0)
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << "DELETE FROM Events WHERE eventID = ?" << eventID;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

// As the other overload, but also tells the caller which key the row had, so that its hold can be
// looked at afterwards. holdKey is empty if the row held nothing or the removal failed.
Result EventsStorage::removeEvent(std::int64_t eventID, std::string& holdKey)
{
    holdKey.clear();
    if (eventID == 0)
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        std::string key;
        {
            // Read in the same transaction as the delete, since the key is gone with the row.
            sd::query q(m_db);
            q << "SELECT fieldID FROM Events WHERE eventID = ? AND fieldID IS NOT NULL" << eventID;
            if (q.step())
                q >> key;
        }
        sd::query q(m_db);
        q << "DELETE FROM Events WHERE eventID = ?" << eventID;
        q.step();
        m_db.commit();
        // Handed out after the commit, so a key is reported only for a removal that was written.
        holdKey = std::move(key);
        return Result::Ok;
    });
}

// True when the hold stands and no queued row names it. False therefore has two meanings: a row
// still waits, or there is no such hold.
bool EventsStorage::isHoldSettled(const std::string& key)
{
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM HeldFields WHERE fieldID = ? AND " + kSettled << key;
        return q.step();
    });
}

// Removes a row whose change was not sent and, unless keep says otherwise, its hold in the same
// transaction. keep is called with the transaction open, so it should decide from what it already
// knows and not call back into this storage.
Result EventsStorage::takeBackEvent(std::int64_t eventID, const std::function<bool(const std::string&)>& keep)
{
    if (eventID == 0)
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        std::optional<std::string> key;
        {
            sd::query q(m_db);
            q << "SELECT fieldID FROM Events WHERE eventID = ? AND fieldID IS NOT NULL" << eventID;
            if (q.step()) {
                std::string text;
                q >> text;
                key = std::move(text);
            }
        }
        {
            // The row has to go before the hold is tested: as long as it is in the table it names
            // the key itself, and kSettled could not be true.
            sd::query q(m_db);
            q << "DELETE FROM Events WHERE eventID = ?" << eventID;
            q.step();
        }
        // Nothing of the change reached the server, so no answer of it comes
        // back to release its hold: another device's change of that field
        // would be passed over for as long as the hold stood.
        if (key && !(keep && keep(*key))) {
            sd::query q(m_db);
            q << "DELETE FROM HeldFields WHERE fieldID = ? AND " + kSettled << *key;
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

// Sets a bit in the stored type and leaves the rest of the row alone, so marking twice changes
// nothing. A marked row is still in the queue and keeps its hold standing.
Result EventsStorage::markEvent(std::int64_t eventID)
{
    if (eventID == 0)
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << "UPDATE Events SET eventType = (eventType | ?) WHERE eventID = ?" << int{FailedMark} << eventID;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

// The condition is SQL text placed in the statement as it is. It applies to the whole table, so it
// has to exclude row 0 itself if it could match it.
Result EventsStorage::removeEvents(const std::string& condition)
{
    // An empty condition is refused because the statement would have nothing after WHERE.
    if (condition.empty())
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << "DELETE FROM Events WHERE " + condition;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

// Takes over the condition of the request but not its ordering, and so fails for a request without
// a condition.
Result EventsStorage::removeEvents(const Request& request)
{
    return removeEvents(request.where);
}

// Removes the listed rows in batches within one transaction: 2500 numbers make three statements,
// of 1000, 1000 and 500. Holds are not touched.
Result EventsStorage::removeEvents(const std::vector<std::int64_t>& eventIDs)
{
    return run(Result::Failed, [&] {
        m_db.begin();
        for (std::size_t first = 0; first < eventIDs.size(); first += kRemoveBatchSize) {
            std::vector<std::uint64_t> batch;
            for (std::size_t i = first; i < eventIDs.size() && i < first + kRemoveBatchSize; ++i) {
                // Leaves out 0, the sync position, and negative numbers, which the cast to
                // unsigned would turn into huge ones.
                if (eventIDs[i] > 0)
                    batch.push_back(static_cast<std::uint64_t>(eventIDs[i]));
            }
            // Skipped because a list without numbers would select nothing to delete; later batches
            // may still have some.
            if (batch.empty())
                continue;
            sd::query q(m_db);
            q << Request::render("DELETE FROM Events", Request::byEventIDs(batch));
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

// The common reader behind getEventRows. It does not go through run itself, so it has to be called
// from inside it.
std::vector<EventsStorage::EventRow> EventsStorage::readRows(const Request& request)
{
    std::vector<EventRow> rows;
    try {
        sd::query q(m_db);
        q << Request::render(kSelectRows, request);
        while (q.step()) {
            std::int64_t eventID = 0;
            int eventType = 0;
            std::string documentText;
            std::string data;
            q >> eventID >> eventType >> documentText >> data;
            Object::ID documentID;
            try {
                documentID = Object::ID::fromString(documentText);
            } catch (const std::exception&) {
                continue; // no document identifier: not a row this storage wrote
            }
            // The failed mark is taken off, so eventFamily and rebuildEvent see the plain kind.
            // The row does not show that it was marked; a caller who needs to know has to ask for
            // it in the request's condition.
            rows.emplace_back(Event::Info{eventID, eventType & ~FailedMark}, documentID, std::move(data));
        }
    } catch (const std::exception&) {
        // A failing statement ends the reading; the rows read so far stay.
    }
    return rows;
}

// Row 0 always being the sync position, numbers up to 0 are answered without a query.
bool EventsStorage::hasEvent(std::int64_t eventID)
{
    if (eventID <= 0)
        return false;
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM Events WHERE eventID = ?" << eventID;
        return q.step();
    });
}

// Notes a row that is waited for. The note is a table of its own and is not removed with the event
// row: forgetUnanswered takes it away, or else the constructor does the next time the file is
// opened.
Result EventsStorage::noteUnanswered(std::int64_t eventID)
{
    if (eventID <= 0)
        return Result::Failed;
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "INSERT OR IGNORE INTO UnansweredRows (eventID) VALUES (?)" << eventID;
        q.step();
        return Result::Ok;
    });
}

// Goes by the note alone, so it can be true for a row that has since been removed; hasEvent tells
// whether the row is still there.
bool EventsStorage::isUnanswered(std::int64_t eventID)
{
    if (eventID <= 0)
        return false;
    return run(false, [&] {
        sd::query q(m_db);
        q << "SELECT 1 FROM UnansweredRows WHERE eventID = ?" << eventID;
        return q.step();
    });
}

Result EventsStorage::forgetUnanswered(std::int64_t eventID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "DELETE FROM UnansweredRows WHERE eventID = ?" << eventID;
        q.step();
        return Result::Ok;
    });
}

// Returns copies, so the rows stay usable after the call whatever happens to the table. If reading
// breaks off, the rows read up to then are returned.
std::vector<EventsStorage::EventRow> EventsStorage::getEventRows(const Request& request)
{
    return run(std::vector<EventRow>(), [&] { return readRows(request); });
}

// The lowest row number that meets the request, or 0 if there is none.
std::int64_t EventsStorage::firstEventID(const Request& request)
{
    return run(std::int64_t{0}, [&] {
        sd::query q(m_db);
        // Just the condition is taken from the request, because an ordering of its own would come
        // before the ORDER BY added here and break the statement.
        q << Request::render("SELECT eventID FROM Events", Request::allEvents() && Request(request.where)) +
                 " ORDER BY eventID LIMIT 1";
        std::int64_t rowID = 0;
        if (q.step())
            q >> rowID;
        return rowID;
    });
}

// As firstEventID, this uses the condition and ignores the request's ordering, so a caller who
// needs the numbers in a certain order has to sort them.
std::vector<std::int64_t> EventsStorage::eventIDs(const Request& request)
{
    return run(std::vector<std::int64_t>(), [&] {
        std::vector<std::int64_t> rows;
        sd::query q(m_db);
        q << Request::render("SELECT eventID FROM Events", Request::allEvents() && Request(request.where));
        while (q.step()) {
            std::int64_t rowID = 0;
            q >> rowID;
            rows.push_back(rowID);
        }
        return rows;
    });
}

// Calls fn for each row until it returns false; stopping early still counts as Ok. Failed means
// that no row was found, so an empty queue and a failed read look alike. The rows are a snapshot:
// fn may change the queue, and a later row may by then have been removed.
Result EventsStorage::enumEventRows(const Request& request, const RowFunction& fn)
{
    // Read everything first, then call back without the mutex.
    const std::vector<EventRow> rows = getEventRows(request);
    for (const auto& row : rows) {
        if (!fn(row))
            break;
    }
    return rows.empty() ? Result::Failed : Result::Ok;
}

// Adds rebuilding to enumEventRows, so the same stopping and result rules hold. A row that cannot
// be rebuilt is skipped without a sign to the caller, though it still counts as found for the
// result.
Result EventsStorage::enumEvents(const Request& request, const EventFunction& fn)
{
    return enumEventRows(request, [&fn](const EventRow& row) {
        bool goOn = true;
        bool rebuilt = false;
        try {
            goOn = rebuildEvent(row, [&](const Event& event) {
                // Set before fn runs, so that an exception can be told apart: with the flag unset
                // the payload was at fault, with it set fn threw and the exception is passed on.
                rebuilt = true;
                return fn(event);
            });
        } catch (const std::exception&) {
            if (rebuilt)
                throw; // fn's own exception
            // A damaged payload: pass the row over.
        }
        return goOn;
    });
}

Result EventsStorage::enumEvents(const EventFunction& fn)
{
    return enumEvents(Request::allEvents(), fn);
}

// Reads row 0. Without that row, the default position is returned, the same as for a failed read.
EventsStorage::SyncPosition EventsStorage::getSyncPosition()
{
    return run(SyncPosition{}, [&] {
        sd::query q(m_db);
        q << "SELECT eventData FROM Events WHERE eventID = 0";
        if (!q.step())
            return SyncPosition{};
        std::string text;
        q >> text;
        return parseSyncPosition(text);
    });
}

// Writes "250 1" for server event 250 when caught up, and "250 1 3" if listsToLoad is 3.
// parseSyncPosition is the reader, so the order of the numbers and the spaces between them must
// match it.
Result EventsStorage::setSyncPosition(std::uint64_t lastServerEventID, bool caughtUp,
                                      std::uint32_t listsToLoad)
{
    // The lists only when there are any: the text stays as it always was
    // otherwise, and a reader of the first two numbers reads the same.
    std::string text = std::to_string(lastServerEventID) + (caughtUp ? " 1" : " 0");
    if (listsToLoad != 0)
        text += " " + std::to_string(listsToLoad);
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << "UPDATE Events SET eventData=? WHERE eventID = 0" << text;
        q.step();
        // An update that matches no row is no error in SQLite, so the count of changed rows is
        // what shows that row 0 was there to take the position. It is read before anything else
        // can run on the connection.
        const bool written = m_db.changes() == 1;
        m_db.commit();
        return written ? Result::Ok : Result::Failed;
    });
}

// Counts queued events, failed ones included, and leaves out the sync position.
std::int64_t EventsStorage::count()
{
    return run(std::int64_t{0}, [&] {
        sd::query q(m_db);
        q << "SELECT Count(*) FROM Events WHERE eventID > 0";
        std::int64_t rows = 0;
        if (q.step())
            q >> rows;
        return rows;
    });
}

// Deletes the rows up to and including eventID, or the whole queue for 0; the sync position stays
// in both cases. Holds stay as well, so a caller who wants them gone has to release the settled
// ones afterwards.
Result EventsStorage::trim(std::int64_t eventID)
{
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        if (eventID != 0)
            q << "DELETE FROM Events WHERE eventID > 0 AND eventID <= ?" << eventID;
        else
            q << "DELETE FROM Events WHERE eventID > 0";
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

// The number given to the latest row inserted through this object. It is kept in memory and is not
// lowered when rows are removed, so the row may no longer exist; hasEvent can tell.
std::int64_t EventsStorage::lastEventID()
{
    return run(std::int64_t{0}, [&] { return m_lastEventID; });
}

} // namespace CQ
