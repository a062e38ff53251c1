#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/ModelContext.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/ContactsHelper.h"
#include "session/ContactsJson.h"
#include "session/SessionImpl.h"
#include "storage/ContactFilters.h"
#include "storage/ContactsStorage.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/EventCollapse.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace CQ {

using EventerDetail::documentIDOf;
using EventerDetail::findDocument;
using EventerDetail::session;
using EventerDetail::signedInOwner;

namespace {

template <class T>
const T* as(const Event& event) noexcept
{
    return dynamic_cast<const T*>(&event);
}

// What the queued rows of `kinds` of the document name (`nameOf` reads it
// from a row's event of type `RowEvent`), failed ones included.
template <class RowEvent, class Name, class NameOf>
std::vector<Name> queuedNames(EventsStorage& storage, const Object::ID& documentID,
                              std::initializer_list<std::int32_t> kinds, NameOf nameOf)
{
    std::vector<Name> queued;
    for (const std::int32_t kind : kinds) {
        for (const std::uint32_t type : {static_cast<std::uint32_t>(kind),
                                         static_cast<std::uint32_t>(kind | EventsStorage::FailedMark)}) {
            (void)storage.enumEvents(EventsStorage::Request::byDocumentID(documentID) &&
                                         EventsStorage::Request::byEventType(type),
                                     [&queued, &nameOf](const Event& row) {
                                         if (const auto* event = as<RowEvent>(row))
                                             queued.push_back(nameOf(*event));
                                         return true;
                                     });
        }
    }
    return queued;
}

// The participants of the document whose invitation is queued here, failed
// ones included.
std::vector<DocumentParticipant::ID> queuedInvitations(EventsStorage& storage, const Object::ID& documentID)
{
    return queuedNames<DocumentParticipantEvent, DocumentParticipant::ID>(
        storage, documentID, {EventKind::ParticipantInvited},
        [](const DocumentParticipantEvent& event) { return event.participantID(); });
}

// Whether the removal of `fieldID` the queue holds was never saved here. Its
// row is written ahead of it and handed on once the document is saved
// without the field; a process that ended in between left the row queued
// and the field on the document here. Sent then, it would take the field
// off the server alone: its echo is this device's own event, which is not
// applied here. A field the user put back since (an undo) is on the
// document for that reason, its placement queued behind the removal: both
// go out.
bool fieldRemovalNeverSaved(EventsStorage& storage, const Object::ID& documentID, const Object::ID& fieldID)
{
    const auto document = findDocument(documentID);
    const auto content = document ? document->getContentImpl() : nullptr;
    const auto store = content ? content->getAnnotationStoreImpl() : nullptr;
    std::shared_ptr<AnnotationImpl> field;
    if (!store || store->getAnnotation(fieldID, field) != Result::Ok || !field)
        return false;
    const std::vector<Object::ID> placed = queuedNames<DocumentAnnotationEvent, Object::ID>(
        storage, documentID, {EventKind::FieldAdded, EventKind::FieldChanged},
        [](const DocumentAnnotationEvent& event) { return event.annotationID(); });
    return std::find(placed.begin(), placed.end(), fieldID) == placed.end();
}

// The owner a file event names to the server: its document, or for the
// signature and initials images (no document) the signed-in user.
std::optional<Object::ID> fileOwner(const FileEvent& event)
{
    if (!event.documentID().isZero())
        return event.documentID();
    return signedInOwner();
}

// The upload of a queued file event. A file that is stored neither here nor
// on the server can never be delivered: once the server says it does not
// hold it, the row is refused for good (NotFound, so it goes), the loss is
// logged and told to the document's listeners (DocumentUploadFailed). While
// the server cannot tell, the row stays (as failed), told once per file.
int uploadQueuedFile(ProtoKernel& kernel, const Object::ID& owner, const FileEvent& event)
{
    const Object::ID& fileID = event.fileID();
    const FileManager::LocalCopy copy = FileManager::getInstance()->localCopy(fileID);
    if (copy == FileManager::LocalCopy::Here)
        return kernel.uploadFileIfMissing(owner, fileID);
    if (copy == FileManager::LocalCopy::Unknown) {
        // The file may well be here: only a store that answered may give
        // the upload up.
        Log::warning("sync", "push: upload of file " + fileID.toString() + " of document " +
                                 event.documentID().toString() +
                                 " kept: the file store could not tell whether it holds the file");
        return ReplyStatus::UploadFailed;
    }
    if (kernel.sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    if (kernel.checkFile(owner, fileID).present)
        return ReplyStatus::Ok;
    // The check does not tell a file the server lacks from an answer that
    // did not come: the download address does.
    std::string address;
    const int held = kernel.fileDownloadUrl(owner, fileID, address);
    const auto tell = [&event] {
        if (!event.documentID().isZero())
            Model::broadcast(DocumentEventImpl(Event::Info{0, EventKind::DocumentUploadFailed},
                                               event.documentID(), DocumentParticipant::noParticipant()));
    };
    if (held == ReplyStatus::Ok) {
        // The server's copy is the only one left: nothing more to send.
        Log::info("sync", "push: file " + fileID.toString() + " of document " +
                              event.documentID().toString() +
                              " is missing here and held by the server; its upload is done");
        return ReplyStatus::Ok;
    }
    if (EventerDetail::refused(held)) {
        Log::warning("sync", "push: file " + fileID.toString() + " of document " +
                                 event.documentID().toString() +
                                 " is stored neither here nor on the server; its upload is dropped");
        tell();
        return ReplyStatus::NotFound;
    }
    static std::mutex reportedMutex;
    static std::unordered_set<Object::ID, ObjectIDHash> reported;
    bool first = false;
    {
        const std::lock_guard lock(reportedMutex);
        first = reported.insert(fileID).second;
    }
    if (first) {
        Log::warning("sync",
                     "push: file " + fileID.toString() + " of document " + event.documentID().toString() +
                         " is missing for its upload and the server could not tell whether it holds it (" +
                         std::to_string(held) + "); the row stays queued as failed");
        tell();
    }
    return ReplyStatus::UploadFailed;
}

// The deletion of a queued file event. A replaced signature or initials image
// (no document) goes from the server only while the server's record names it
// as neither: another device's change of earlier, sent again after its answer
// was lost, may have named it once more since this device's change, and a
// deletion then would leave the record naming a file nobody can fetch. Such
// a deletion is dropped (the row goes). While the record cannot be read, the
// row stays; a server that refuses to list it is not asked first.
int deleteQueuedFile(ProtoKernel& kernel, const Object::ID& owner, const FileEvent& event)
{
    const Object::ID& fileID = event.fileID();
    if (event.documentID().isZero()) {
        std::vector<corequill::LegalsListResponse::Legals> named;
        const int listed = kernel.legalsList(named);
        if (listed == ReplyStatus::Ok &&
            std::any_of(named.begin(), named.end(),
                        [&fileID](const auto& entry) { return idFromProto(entry.file()) == fileID; })) {
            Log::info("sync", "push: deletion of image " + fileID.toString() +
                                  " dropped: the server's record names it again");
            return ReplyStatus::BadInput;
        }
        if (EventerDetail::unanswered(listed) || listed == ReplyStatus::NoItemResult)
            return ProtoEventer::pushSucceeded(listed) ? ReplyStatus::NotDelivered : listed;
    }
    return kernel.deleteFile(owner, fileID);
}

// Whether a failed push leaves the rest of a pass untried: the server gave
// no usable reply, or took no token, so the rows after it would fare no
// better. Any other failure is the row's own.
bool endsPass(int status) noexcept
{
    return status == ReplyStatus::NoReply || status == ReplyStatus::Unauthorized;
}

// Whether a failed push shows the server failing rather than the row: a
// server error. A few of them in a row, from rows not kept in order with
// each other, show it failing as a whole (ServerFailingAnswers).
bool serverFailed(int status) noexcept
{
    return status >= ReplyStatus::ServerError && status < 600;
}

// Server errors in a row, with nothing delivered between them, after which a
// pass ends: the server is failing every push, and the rows after them would
// only fail as well.
constexpr std::size_t ServerFailingAnswers = 3;

// The stored kind without the failure mark.
constexpr std::int32_t plainKind(std::int32_t eventType) noexcept
{
    return eventType & ~EventsStorage::FailedMark;
}

// The document property a row holds (as EventsStorage keeps it): a rename,
// a note, a move or a sign order; none for other rows.
std::optional<DocumentHold> documentHoldOf(const Event& event)
{
    switch (plainKind(event.info().eventType)) {
    case EventKind::DocumentPropertiesChanged:
        if (const auto* fields = as<DocumentFieldsUpdateEventImpl>(event)) {
            if (fields->fields().test(DocumentFieldsUpdateEventImpl::NameField))
                return DocumentHold::Name;
            if (fields->fields().test(DocumentFieldsUpdateEventImpl::NoteField))
                return DocumentHold::Note;
        }
        return std::nullopt;
    case EventKind::DocumentMoved:
        return DocumentHold::Folder;
    case EventKind::SignOrderChanged:
        return DocumentHold::SignOrder;
    default:
        return std::nullopt;
    }
}

// The lowest of the row numbers, 0 for none.
std::int64_t earliestOf(const std::vector<std::int64_t>& rows)
{
    return rows.empty() ? 0 : *std::min_element(rows.begin(), rows.end());
}

// The kind as it is stored, tried and failed.
std::vector<std::uint32_t> kindsOf(std::int32_t kind)
{
    return {static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(kind | EventsStorage::FailedMark)};
}

// What a row keeps its order with: the rows of its document; for a contacts
// row the rows naming any of the same contacts (a saving must not overtake an
// earlier removal, nor the reverse); for the signature and initials rows and
// their images' files (no document) each other, so the server is told of an
// image only once it holds its file, and the old file goes only after that.
std::vector<std::string> orderKeys(const Event& event)
{
    const Object::ID documentID = documentIDOf(event);
    if (!documentID.isZero())
        return {"d" + documentID.toString()};
    const std::int32_t kind = plainKind(event.info().eventType);
    if (kind == EventKind::InitialsChanged || kind == EventKind::SignatureChanged || as<FileEvent>(event))
        return {"legals"};
    std::vector<std::string> keys;
    const auto contactKey = [&keys](const DocumentParticipant::ID& id) {
        keys.push_back(id.kind == DocumentParticipant::ID::EmailKind ? "e" + id.email
                                                                     : "u" + std::to_string(id.userID));
    };
    if (const auto* contacts = as<ContactEvent>(event)) {
        for (const ContactInfo& contact : contacts->contacts())
            contactKey(contact.user);
        for (const DocumentParticipant::ID& id : contacts->participants())
            contactKey(id);
    }
    return keys;
}

// The contacts of a queued removal that are still out of the address book,
// when there is no server's book to ask (removalsTheServerLacks()). One that
// is back (saved again here, or a saving heard from the server since, which
// another device made after this removal) is newer than the removal, which
// must not take it away on the server. A person only cached by a lookup is
// not in the address book.
std::vector<DocumentParticipant::ID> removalsStillDue(const std::vector<DocumentParticipant::ID>& users)
{
    const auto contacts = Storage::getInstance()->contactsStorage();
    if (!contacts)
        return users;
    // One look-up for them all: those back in the address book are left out.
    std::vector<ContactInfo> found;
    const auto inBook =
        ContactsStorage::Request::byAccountStatus(ContactsStorage::Request::byUsers(users), 0);
    if (contacts->getContacts(inBook, found) != Result::Ok)
        return users;
    std::vector<DocumentParticipant::ID> due;
    for (const DocumentParticipant::ID& user : users) {
        if (std::none_of(found.begin(), found.end(),
                         [&user](const ContactInfo& c) { return c.user == user; }))
            due.push_back(user);
    }
    return due;
}

// The contacts of a queued saving still due, when there is no server's book
// to ask (savingsTheServerHolds()): those the address book holds under the
// record the saving names, and those it names without an address-book
// record number (the signed-in user's own name, a contact the
// server did not file). One whose record left the book since (removed here,
// a removal heard from the server, or a reload of the book without it; saved
// again, it has a new record) was removed after this saving, which sent now
// would bring it back on the server.
std::vector<ContactInfo> savingsStillDue(const std::vector<ContactInfo>& saved)
{
    const auto contacts = Storage::getInstance()->contactsStorage();
    if (!contacts)
        return saved;
    std::vector<DocumentParticipant::ID> users;
    for (const ContactInfo& contact : saved)
        if (contact.recordID != 0)
            users.push_back(contact.user);
    if (users.empty())
        return saved;
    // One look-up for them all: those no longer in the book are left out.
    std::vector<ContactInfo> found;
    const auto inBook =
        ContactsStorage::Request::byAccountStatus(ContactsStorage::Request::byUsers(users), 0);
    if (contacts->getContacts(inBook, found) != Result::Ok)
        return saved;
    std::vector<ContactInfo> due;
    for (const ContactInfo& contact : saved) {
        if (contact.recordID == 0 ||
            std::any_of(found.begin(), found.end(), [&contact](const ContactInfo& c) {
                return c.user == contact.user && c.recordID == contact.recordID;
            }))
            due.push_back(contact);
    }
    return due;
}

// This device's address-book rows that still hold the records of `contacts`
// (same user, same record) are removed; the users whose rows went.
std::vector<DocumentParticipant::ID> removeHeldRecords(const std::vector<ContactInfo>& contacts)
{
    const auto storage = Storage::getInstance()->contactsStorage();
    if (!storage || contacts.empty())
        return {};
    std::vector<DocumentParticipant::ID> users;
    for (const ContactInfo& contact : contacts)
        users.push_back(contact.user);
    std::vector<ContactInfo> rows;
    if (storage->getContacts(
            ContactsStorage::Request::byAccountStatus(ContactsStorage::Request::byUsers(users), 0), rows) !=
        Result::Ok)
        return {};
    std::vector<ContactInfo> held;
    for (const ContactInfo& row : rows)
        if (std::any_of(contacts.begin(), contacts.end(), [&row](const ContactInfo& contact) {
                return contact.user == row.user && contact.recordID == row.recordID;
            }))
            held.push_back(row);
    users.clear();
    if (held.empty() || storage->removeRecords(held) != Result::Ok)
        return {};
    for (const ContactInfo& row : held)
        users.push_back(row.user);
    return users;
}

// Whether an entry of the server's address book is one a removal of `user`
// takes away there: by user number for a person with an account, else by
// address.
bool removalMatches(const ContactInfo& entry, const DocumentParticipant::ID& user)
{
    if (user.kind == DocumentParticipant::ID::UserKind)
        return entry.user.kind == DocumentParticipant::ID::UserKind && entry.user.userID == user.userID;
    return ContactsJson::sameAddress(entry.email, user.email);
}

// Whether a contact of a saving is an entry of the address book, which the
// server's book is asked about: one with a record number that is not the
// signed-in user's own name (which goes whatever).
bool filedContact(const ContactInfo& contact, std::int64_t self)
{
    return contact.recordID != 0 &&
           !(contact.user.kind == DocumentParticipant::ID::UserKind && contact.user.userID == self);
}

// The contacts of a saving that the server's address book still holds under
// the record the saving names, and those that are no entry of the book
// (filedContact()). One whose record is gone there was removed after this
// saving by a device this one has not heard from yet (gone, or saved anew
// under a new record): sent now, the saving would bring it back, or put older
// names over newer ones.
std::vector<ContactInfo> savingsTheServerHolds(const std::vector<ContactInfo>& saved,
                                               const std::vector<ContactInfo>& book, std::int64_t self)
{
    std::vector<ContactInfo> due;
    for (const ContactInfo& contact : saved) {
        if (!filedContact(contact, self) ||
            std::any_of(book.begin(), book.end(), [&contact](const ContactInfo& entry) {
                return entry.recordID == contact.recordID &&
                       (ContactsJson::sameAddress(entry.email, contact.email) || entry.user == contact.user);
            }))
            due.push_back(contact);
    }
    return due;
}

// The contacts of a removal that the server's address book no longer holds.
// This device's removal took away the record it knew before the row was
// queued; an entry there now is one a device saved after it (anew, under a
// new record), which the removal, sent by address, must not take away. For
// the others the row still goes: it tells the other devices.
std::vector<DocumentParticipant::ID> removalsTheServerLacks(const std::vector<DocumentParticipant::ID>& users,
                                                            const std::vector<ContactInfo>& book)
{
    std::vector<DocumentParticipant::ID> due;
    for (const DocumentParticipant::ID& user : users) {
        if (std::none_of(book.begin(), book.end(),
                         [&user](const ContactInfo& entry) { return removalMatches(entry, user); }))
            due.push_back(user);
    }
    return due;
}

// Whether a row other than a creation has its document's creation still
// queued (failed, parked, or not among the rows a pass took up): the server
// does not hold the document until the creation reaches it.
bool waitsForCreation(EventsStorage& storage, const Event& event)
{
    if (plainKind(event.info().eventType) == EventKind::DocumentAdded)
        return false;
    const Object::ID documentID = documentIDOf(event);
    return !documentID.isZero() && !storage.creationRows(documentID).empty();
}

} // namespace

std::set<std::string> ProtoEventer::contactsQueuedHere()
{
    std::set<std::string> keys;
    const auto storage = eventsStorage();
    if (!storage)
        return keys;
    try {
        std::vector<std::uint32_t> kinds = kindsOf(EventKind::ContactsSaved);
        for (const std::uint32_t kind : kindsOf(EventKind::ContactsRemoved))
            kinds.push_back(kind);
        (void)storage->enumEvents(Request::byEventTypes(kinds), [&keys](const Event& row) {
            if (const auto* contacts = as<ContactEvent>(row)) {
                for (const auto& people :
                     {contactKeysOf(contacts->contacts()), contactKeysOf(contacts->participants())})
                    keys.insert(people.begin(), people.end());
            }
            return true;
        });
    } catch (...) {
        // Out of memory: this device's echoes apply as they come.
    }
    return keys;
}

void ProtoEventer::noteContactsDelivered(int status, const std::vector<std::string>& people) noexcept
{
    if (status != ReplyStatus::Ok)
        return;
    bool pull = false;
    try {
        const std::lock_guard lock(m_contactChangesMutex);
        const std::uint64_t delivery = ++m_contactDeliveries;
        for (const std::string& key : people) {
            m_contactsDelivered[key] = delivery;
            pull = m_contactsChangedElsewhere.erase(key) != 0 || pull;
        }
    } catch (...) {
        pull = true; // Out of memory: the echo is read all the same.
    }
    // Another device's change of the same people, heard here while the row
    // waited to go, is older on the server than this one, which the server
    // keeps: the row's echo, which only a pull brings, puts it back here.
    if (pull)
        wantPull();
}

void ProtoEventer::noteContactsChangedElsewhere(const std::vector<std::string>& people, bool pushed) noexcept
{
    bool pull = false;
    try {
        const std::set<std::string> queued = contactsQueuedHere();
        const std::lock_guard lock(m_contactChangesMutex);
        for (const std::string& key : people) {
            if (queued.count(key) != 0)
                m_contactsChangedElsewhere.insert(key);
            // Pushed after this device's change of them was delivered, and
            // before a pull read that change's echo: the server may have
            // ordered it before, and the pull decides.
            pull = (pushed && m_contactsDelivered.count(key) != 0) || pull;
        }
    } catch (...) {
        // Out of memory: the next pull reads the echo.
    }
    if (pull)
        wantPull();
}

std::uint64_t ProtoEventer::contactDeliveryMark() noexcept
{
    try {
        const std::lock_guard lock(m_contactChangesMutex);
        return m_contactDeliveries;
    } catch (...) {
        return 0; // The mutex failed: nothing is forgotten by this mark.
    }
}

void ProtoEventer::forgetContactsDelivered(std::uint64_t mark) noexcept
{
    try {
        const std::lock_guard lock(m_contactChangesMutex);
        for (auto it = m_contactsDelivered.begin(); it != m_contactsDelivered.end();)
            it = it->second <= mark ? m_contactsDelivered.erase(it) : std::next(it);
    } catch (...) {
        // The mutex failed: a later pull forgets them.
    }
}

void ProtoEventer::forgetContactChanges() noexcept
{
    try {
        const std::lock_guard lock(m_contactChangesMutex);
        m_contactsDelivered.clear();
        m_contactsChangedElsewhere.clear();
    } catch (...) {
        // The mutex failed: what is left only asks for a pull.
    }
}

bool ProtoEventer::followsFailedRow(EventsStorage& storage, std::int64_t rowID, const Event& event)
{
    // Only the rows without a document: a document's rows keep their order
    // by their own means.
    try {
        const std::vector<std::string> keys = orderKeys(event);
        if (as<ContactEvent>(event)) {
            // A saving sent after a later removal of the same contact would
            // bring it back on the server, and a removal sent after a later
            // saving would take it away again.
            bool follows = false;
            // Any earlier one still queued, tried or not: one a pass has
            // under way may fail after this row went. Only the earlier ones
            // are read: those delivered in order before this one are gone.
            std::vector<std::uint32_t> kinds = kindsOf(EventKind::ContactsSaved);
            for (const std::uint32_t kind : kindsOf(EventKind::ContactsRemoved))
                kinds.push_back(kind);
            (void)storage.enumEvents(
                Request::byEventTypes(kinds) && Request::before(rowID), [&](const Event& earlier) {
                    for (const std::string& key : orderKeys(earlier))
                        follows = follows || std::find(keys.begin(), keys.end(), key) != keys.end();
                    return !follows;
                });
            return follows;
        }
        if (keys != std::vector<std::string>{"legals"})
            return false;
        for (const std::uint32_t kind : {EventKind::InitialsChanged, EventKind::SignatureChanged,
                                         EventKind::FileUploaded, EventKind::FileDeleted}) {
            for (const auto& [info, documentID, data] :
                 storage.getEventRows(Request::byEventType(kind | EventsStorage::FailedMark))) {
                if (documentID.isZero() && info.eventID < rowID)
                    return true;
            }
        }
    } catch (...) {
        // Out of memory: pushed as before.
    }
    return false;
}

bool ProtoEventer::stateSwitchWaits(EventsStorage& storage, std::int64_t rowID, const Event& event,
                                    const std::vector<std::int64_t>& gone)
{
    if (plainKind(event.info().eventType) != EventKind::DocumentStateChanged)
        return false;
    const Object::ID documentID = documentIDOf(event);
    if (documentID.isZero())
        return false;
    try {
        // Looked up through the queue's indexes, never by reading the
        // document's rows: this runs after each delivered row of a document
        // with a state change queued.
        std::vector<std::uint32_t> contentKinds = kindsOf(EventKind::DocumentAdded);
        for (const std::uint32_t kind : kindsOf(EventKind::DocumentUploaded))
            contentKinds.push_back(kind);
        const Request waitedFor = Request::byDocumentID(documentID) && Request::otherThan(rowID) &&
                                  (Request::before(rowID) || Request::byEventTypes(contentKinds));
        const std::int64_t first = storage.firstEventID(waitedFor);
        if (first == 0)
            return false;
        if (std::find(gone.begin(), gone.end(), first) == gone.end())
            return true;
        // A delivered row still there (its removal failed): the others.
        const std::vector<std::int64_t> rows = storage.eventIDs(waitedFor);
        return std::any_of(rows.begin(), rows.end(), [&gone](std::int64_t row) {
            return std::find(gone.begin(), gone.end(), row) == gone.end();
        });
    } catch (...) {
        // Out of memory: pushed as before.
    }
    return false;
}

bool ProtoEventer::changeNotMade(std::int64_t rowID, const Event& event)
{
    {
        const std::lock_guard lock(m_claimMutex);
        if (m_untaken.count(rowID) != 0)
            return true;
    }
    const std::int32_t kind = plainKind(event.info().eventType);
    if (kind != EventKind::DocumentStateChanged && kind != EventKind::DocumentRead)
        return false;
    const auto document = findDocument(documentIDOf(event));
    if (!document)
        return false;
    if (kind == EventKind::DocumentRead) {
        // Storing the raised status is what makes a read: the signed-in
        // user still unread on the document here never read it on this
        // device (applying the server's older status keeps the raised one
        // while the row is queued). The author's read has no entry to tell.
        const auto participants = document->getParticipantManagerImpl();
        DocumentParticipant entry;
        return participants &&
               participants->getParticipant(EventerDetail::signedInParticipant(), entry) == Result::Ok &&
               entry.status == DocumentParticipant::StatusUnread;
    }
    // Storing the document is what makes the change: the pending mark of a
    // send, the archived state of an archiving. The mark stays until the
    // change is answered for (applying the server's state keeps it while
    // the row is queued); a retry's mark tells nothing of it.
    const Document::State state = document->getStateWithoutRetryMark();
    return (state & Document::PendingFlag) == 0 && Document::plainState(state) != Document::StateArchived;
}

bool ProtoEventer::dropUnmade(EventsStorage& storage, std::int64_t rowID, const Event& event,
                              bool& removed) noexcept
{
    removed = false;
    try {
        if (!changeNotMade(rowID, event))
            return false;
        removed = storage.removeEvent(rowID) == Result::Ok;
        Log::warning("sync", "push: row " + std::to_string(rowID) + " (kind " +
                                 std::to_string(plainKind(event.info().eventType)) + ") of document " +
                                 documentIDOf(event).toString() +
                                 " goes with a change that was not made here; dropped unsent" +
                                 (removed ? "" : " (its deletion failed: kept for a later try)"));
        if (removed) {
            forgetFailures({rowID});
            const std::lock_guard lock(m_claimMutex);
            m_untaken.erase(rowID);
        }
        {
            const std::lock_guard lock(m_leftMutex);
            m_leftRows.erase(rowID);
        }
        release(rowID);
        return true;
    } catch (...) {
        // Out of memory or a failed mutex: not dropped now, and not sent
        // either.
        try {
            release(rowID);
        } catch (...) {
        }
        return true;
    }
}

void ProtoEventer::removeUntakenRows(EventsStorage& storage) noexcept
{
    try {
        std::vector<std::int64_t> rows;
        {
            const std::lock_guard lock(m_claimMutex);
            rows.assign(m_untaken.begin(), m_untaken.end());
        }
        for (const std::int64_t rowID : rows) {
            if (storage.removeEvent(rowID) != Result::Ok)
                continue;
            forgetFailures({rowID});
            const std::lock_guard lock(m_claimMutex);
            m_untaken.erase(rowID);
        }
    } catch (...) {
        // Left for the next try.
    }
}

void ProtoEventer::handOnStateSwitch(const std::shared_ptr<EventsStorage>& storage,
                                     const Object::ID& documentID)
{
    if (!storage || documentID.isZero() || sendingHeld())
        return;
    try {
        // The earliest state change goes first.
        const std::int64_t rowID =
            earliestOf(storage->eventIDs(Request::byDocumentID(documentID) &&
                                         Request::byEventTypes(kindsOf(EventKind::DocumentStateChanged))));
        if (rowID <= 0)
            return;
        const auto waiting =
            std::make_shared<DocumentEventImpl>(Event::Info{rowID, EventKind::DocumentStateChanged},
                                                documentID, DocumentParticipant::noParticipant());
        if (stateSwitchWaits(*storage, rowID, *waiting) || isParked(rowID) || !claim(rowID))
            return;
        m_outgoingCount.fetch_add(1);
        if (!handToPushWorker(storage, rowID, waiting))
            taskEnded(m_outgoingCount);
    } catch (...) {
        // The row stays for a later pass.
    }
}

bool ProtoEventer::handToPushWorker(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                                    const std::shared_ptr<Event>& event)
{
    try {
        m_pushWorker.addTaskNoFuture([this, storage, rowID, event] { pushStored(storage, rowID, event); });
        return true;
    } catch (...) {
        // Stopped workers: the row stays for a later pass.
        release(rowID);
        return false;
    }
}

bool ProtoEventer::followsQueuedRow(EventsStorage& storage, std::int64_t rowID, const Event& event)
{
    const Object::ID documentID = documentIDOf(event);
    if (documentID.isZero())
        return false;
    const bool creation = plainKind(event.info().eventType) == EventKind::DocumentAdded;
    try {
        // Looked up through the queue's indexes, never by reading the
        // document's rows: a burst on one document would read them all for
        // each of its rows.
        const Request ofDocument = Request::byDocumentID(documentID);
        // A creation waits only for an earlier creation; every other row
        // waits for its document's creation, whatever their numbers, and for
        // its earlier rows but state changes.
        const Request creations = ofDocument && Request::byEventTypes(kindsOf(EventKind::DocumentAdded));
        if (creation)
            return !storage.eventIDs(creations && Request::before(rowID)).empty();
        return !storage.eventIDs(creations && Request::otherThan(rowID)).empty() ||
               storage.firstEventID(ofDocument && Request::before(rowID) &&
                                    Request::notOfEventTypes(kindsOf(EventKind::DocumentStateChanged))) != 0;
    } catch (...) {
        // Out of memory: pushed as before.
    }
    return false;
}

bool ProtoEventer::mayGoPastQueuedRows(EventsStorage& storage, std::int64_t rowID,
                                       const std::shared_ptr<Event>& event)
{
    const Object::ID documentID = documentIDOf(*event);
    if (documentID.isZero())
        return true;
    const auto forget = [this, rowID] {
        const std::lock_guard lock(m_leftMutex);
        m_leftRows.erase(rowID);
    };
    // Noted before the check: whoever delivers the last earlier row from
    // now on finds it, and hands it on once this turn has let it go.
    try {
        const std::lock_guard lock(m_leftMutex);
        m_leftRows[rowID] = LeftRow{documentID, event};
    } catch (...) {
        return true; // Out of memory: pushed as before.
    }
    if (!followsQueuedRow(storage, rowID, *event)) {
        forget();
        return true;
    }
    release(rowID);
    // The last earlier row may have gone between the check and the release,
    // its deliverer finding this row still claimed: then the row goes now,
    // unless someone took it up meanwhile.
    if (followsQueuedRow(storage, rowID, *event) || !claim(rowID)) {
        Log::debug("sync", "push: row " + std::to_string(rowID) + " of document " + documentID.toString() +
                               " waits for the earlier rows of its document");
        return false;
    }
    forget();
    return true;
}

void ProtoEventer::handOnLeftRow(const std::shared_ptr<EventsStorage>& storage, const Object::ID& documentID)
{
    if (!storage || documentID.isZero() || sendingHeld())
        return;
    try {
        const auto ofDocument = [&documentID](const auto& entry) {
            return entry.second.documentID == documentID;
        };
        // The document's first row left, and whether a creation is among
        // them.
        std::int64_t firstLeft = 0;
        bool creationLeft = false;
        {
            const std::lock_guard lock(m_leftMutex);
            for (const auto& entry : m_leftRows) {
                if (!ofDocument(entry))
                    continue;
                if (firstLeft == 0)
                    firstLeft = entry.first;
                creationLeft = creationLeft ||
                               (entry.second.event &&
                                plainKind(entry.second.event->info().eventType) == EventKind::DocumentAdded);
            }
        }
        if (firstLeft == 0)
            return;
        const Request queuedRows = Request::byDocumentID(documentID);
        const Request noStateChanges = Request::notOfEventTypes(kindsOf(EventKind::DocumentStateChanged));
        // While an earlier row of the document is queued, none left is its
        // earliest (but a creation, which goes first whatever its number),
        // and none is past its first queued row: one look-up for each row of
        // a burst delivered ahead of the rows left.
        if (!creationLeft &&
            storage->firstEventID(queuedRows && Request::before(firstLeft) && noStateChanges) != 0)
            return;
        // The document's creation goes first, then its other rows in order
        // (looked up through the queue's indexes, as in followsQueuedRow()).
        std::int64_t earliest = earliestOf(
            storage->eventIDs(queuedRows && Request::byEventTypes(kindsOf(EventKind::DocumentAdded))));
        if (earliest == 0)
            earliest = storage->firstEventID(queuedRows && noStateChanges);
        const std::int64_t first = storage->firstEventID(queuedRows);
        std::shared_ptr<Event> event;
        {
            const std::lock_guard lock(m_leftMutex);
            // Rows no longer queued (delivered by a pass, or gone with their
            // document) are forgotten: those before the document's first
            // queued row, all of them when none is left. A row taken back
            // meanwhile may stay until the run ends; it is never the earliest.
            for (auto entry = m_leftRows.begin(); entry != m_leftRows.end();) {
                if (ofDocument(*entry) && (first == 0 || entry->first < first))
                    entry = m_leftRows.erase(entry);
                else
                    ++entry;
            }
            const auto found = m_leftRows.find(earliest);
            if (found == m_leftRows.end())
                return; // A pass's row, or none: its delivery hands on again.
            event = found->second.event;
        }
        // A parked row waits for the pass that tries it again.
        if (isParked(earliest) || !claim(earliest))
            return;
        {
            const std::lock_guard lock(m_leftMutex);
            m_leftRows.erase(earliest);
        }
        m_outgoingCount.fetch_add(1);
        if (!handToPushWorker(storage, earliest, event))
            taskEnded(m_outgoingCount);
    } catch (...) {
        // The row stays for a later pass.
    }
}

void ProtoEventer::inviteUninvited(EventsStorage& storage, const Object::ID& documentID)
{
    try {
        const auto document = findDocument(documentID);
        if (!document || document->isFolder())
            return;
        const std::vector<DocumentParticipant> participants =
            document->getParticipantManagerImpl()->data().participants;
        if (participants.empty())
            return;
        const std::vector<DocumentParticipant::ID> queued = queuedInvitations(storage, documentID);
        for (const DocumentParticipant& participant : participants) {
            if (std::find(queued.begin(), queued.end(), participant.id) != queued.end())
                continue;
            Log::info("sync", "push: document " + documentID.toString() +
                                  " reached the server naming a participant with no invitation queued; "
                                  "invitation queued");
            queueEvent(std::make_shared<DocumentParticipantEventImpl>(
                Event::Info{0, EventKind::ParticipantInvited}, documentID, participant.id,
                EventerDetail::signedInParticipant()));
        }
        // The creation has named every one of them to the server: their
        // invitations only bring the content key, and hold back no other
        // device's later change or removal of them.
        (void)storage.releaseInvitationHolds(documentID);
    } catch (...) {
        // Out of memory: the participant waits for its next invitation.
    }
}

void ProtoEventer::settleStateSwitch(const Event& event)
{
    const auto document = findDocument(documentIDOf(event));
    if (!document)
        return;
    // The server moved the document on: its pending bits go.
    const Document::State state = document->getState();
    if (state < Document::PendingFlag)
        return;
    document->setState(Document::plainState(state));
    (void)DocumentManagerImpl::getInstance()->markDirty(document);
    Model::broadcast(event);
}

bool ProtoEventer::pushSucceeded(int status) noexcept
{
    if ((status >= 300 && status <= 399) || (status >= 500 && status <= 599))
        return false;
    switch (status) {
    case ReplyStatus::Unauthorized:
    case ReplyStatus::NotDelivered:
    case ReplyStatus::UploadFailed:
    case ReplyStatus::NoItemResult:
    case ReplyStatus::NoDocumentKey:
        return false;
    default:
        return true;
    }
}

bool ProtoEventer::sendingHeld() const noexcept
{
    if (isStopping())
        return true;
    // While logging out events are kept for the next session, not sent.
    const auto current = session();
    return !current || current->state() == SessionImpl::LoggingOut;
}

ContactsHelper::BookRead ProtoEventer::readServerBook(std::vector<ContactInfo>& book)
{
    using BookRead = ContactsHelper::BookRead;
    const auto read = std::make_shared<std::pair<BookRead, std::vector<ContactInfo>>>(
        BookRead::Failed, std::vector<ContactInfo>());
    if (!requestUnlessStopping(
            [read] { read->first = ContactsHelper::getInstance()->readServerBook(read->second); }))
        return BookRead::Failed;
    book = std::move(read->second);
    return read->first;
}

bool ProtoEventer::pushEvent(const Event& event, int* answered, bool* bookTurnTaken, PassBook* passBook)
{
    constexpr int NotPushable = ReplyStatus::BadInput;
    int status = NotPushable;
    try {
        const auto kernel = ProtoKernel::getInstance();
        const std::int32_t kind = plainKind(event.info().eventType);
        const auto* documentEvent = as<DocumentEvent>(event);
        const Document::ID documentID = documentEvent ? documentEvent->documentID() : Document::ID();

        // A contact row acts on the server's address book long after this
        // device's own exchange with the book decided it, and another device
        // may have changed the book since, unheard of here: the row first
        // reads the book as it stands, on the fetch worker, given up as the
        // pump stops, so that a stop does not wait for the server's answer
        // (and nothing of it runs once the stop returned). A book that
        // cannot be read keeps the row;
        // with no book to ask (no product API named) the local checks alone
        // decide.
        using BookRead = ContactsHelper::BookRead;
        // Within a pass, the book an earlier contact row read stands for the
        // server's while only the pass changed it since (each of its turns
        // followed the last one, and its rows' changes are applied to it)
        // and no other device's change of it was heard here meanwhile: a
        // pass reads the whole book once, not once per row, unless another
        // device changes it while the pass goes.
        const auto passBookStands = [&](const ContactsHelper::BookChangeTurn& turn) {
            const bool stands = passBook->read && turn.serial() == passBook->turn + 1 &&
                                passBook->heard == m_contactEventsApplied.load();
            passBook->turn = turn.serial();
            passBook->read = stands;
            return stands;
        };
        // The book this row goes by is left in `book`'s place, or in the
        // pass's. Only a saving may go by the pass's copy: it names its
        // record, which a change made elsewhere and not heard here yet can
        // only have taken away (the server then leaves the saving out). A
        // removal takes the address away whatever record holds it, a saving
        // made elsewhere meanwhile too, so it reads the book just before it
        // goes.
        const auto bookOfPass = [&](const ContactsHelper::BookChangeTurn& turn, bool shared,
                                    std::vector<ContactInfo>& book, const std::vector<ContactInfo>*& found) {
            found = &book;
            if (passBook && passBookStands(turn) && shared) {
                found = &passBook->entries;
                return BookRead::Read;
            }
            // A change heard while the book is read may be missing from it.
            const std::uint64_t heard = m_contactEventsApplied.load();
            const BookRead read = readServerBook(book);
            if (passBook && read == BookRead::Read) {
                passBook->entries = std::move(book);
                passBook->read = true;
                passBook->heard = heard;
                found = &passBook->entries;
            }
            return read;
        };
        // What a contact row that reached the server did to the pass's book;
        // after an answer that leaves the server's book unknown it is read
        // again.
        const auto keepPassBook = [&](int sent,
                                      const std::function<void(std::vector<ContactInfo>&)>& change) {
            if (!passBook || !passBook->read)
                return;
            if (sent == ReplyStatus::Ok)
                change(passBook->entries);
            else
                passBook->read = false;
        };
        // The read and the push hold the book-change lock against this
        // device's own changes of the server's book; a stop does not wait
        // for one under way, nor does a caller that leaves the row to wait.
        const auto bookChangeTurn = [this, bookTurnTaken] {
            if (bookTurnTaken)
                return ContactsHelper::getInstance()->bookChangeTurn([] { return true; });
            return ContactsHelper::getInstance()->bookChangeTurn([this] { return isStopping(); });
        };
        const auto turnOut = [bookTurnTaken] {
            if (bookTurnTaken)
                *bookTurnTaken = true;
            return ReplyStatus::NotDelivered;
        };
        const auto bookUnread = [](const char* what, std::size_t count) {
            Log::warning("sync", std::string("push: ") + what + " of " + std::to_string(count) +
                                     " contact(s) kept: the server's address book could not be read");
        };

        switch (kind) {
        case EventKind::ContactsSaved:
            if (const auto* contacts = as<ContactEvent>(event)) {
                // The server's book decides when it can be read: an older
                // removal of another device, heard after the saving here,
                // may have taken a contact out of this device's book.
                const std::vector<ContactInfo>& saved = contacts->contacts();
                const auto turn = bookChangeTurn();
                if (!turn) {
                    status = turnOut();
                    break;
                }
                const auto current = session();
                const std::int64_t self = current ? current->userID() : 0;
                BookRead read = BookRead::NoServer;
                std::vector<ContactInfo> fresh;
                const std::vector<ContactInfo>* book = &fresh;
                if (std::any_of(saved.begin(), saved.end(),
                                [self](const ContactInfo& c) { return filedContact(c, self); })) {
                    read = bookOfPass(turn, true, fresh, book);
                    if (read == BookRead::Failed) {
                        bookUnread("saving", saved.size());
                        status = ReplyStatus::NotDelivered;
                        break;
                    }
                } else if (passBook) {
                    (void)passBookStands(turn);
                }
                const auto due = read == BookRead::Read ? savingsTheServerHolds(saved, *book, self)
                                                        : savingsStillDue(saved);
                const char* why = read == BookRead::Read ? "removed since on the server" : "removed since";
                if (due.size() < saved.size())
                    Log::info("sync", "push: saving of " + std::to_string(saved.size()) + " contact(s): " +
                                          std::to_string(saved.size() - due.size()) + " dropped, " + why);
                if (read == BookRead::Read && due.size() < saved.size()) {
                    // Removed on the server after this saving: a row here
                    // still holding the record (written back by the saving
                    // after the removal was heard) goes as well, so that
                    // this device's book agrees with the server's.
                    std::vector<ContactInfo> dropped;
                    for (const ContactInfo& contact : saved)
                        if (std::none_of(due.begin(), due.end(), [&contact](const ContactInfo& kept) {
                                return kept.user == contact.user && kept.recordID == contact.recordID;
                            }))
                            dropped.push_back(contact);
                    if (auto gone = removeHeldRecords(dropped); !gone.empty()) {
                        try {
                            broadcast(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved},
                                                       std::move(gone)));
                        } catch (...) {
                            // A listener threw: the listeners not reached
                            // show the row until the book is read again.
                        }
                    }
                }
                if (due.empty()) {
                    status = ReplyStatus::BadInput;
                } else {
                    status = kernel->updateContacts(due);
                    noteContactsDelivered(status, contactKeysOf(due));
                    keepPassBook(status, [&](std::vector<ContactInfo>& entries) {
                        for (const ContactInfo& contact : due) {
                            if (contact.recordID == 0) {
                                // Filed by the server under a record unknown
                                // here.
                                passBook->read = false;
                                return;
                            }
                            if (!filedContact(contact, self))
                                continue;
                            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                                         [&contact](const ContactInfo& entry) {
                                                             return entry.recordID == contact.recordID;
                                                         }),
                                          entries.end());
                            entries.push_back(contact);
                        }
                    });
                }
            }
            break;
        case EventKind::ContactsRemoved:
            if (const auto* contacts = as<ContactEvent>(event)) {
                // The server's book decides when it can be read: this
                // device's book may hold a contact again from an older saving
                // of another device, heard after the removal here.
                const auto turn = bookChangeTurn();
                if (!turn) {
                    status = turnOut();
                    break;
                }
                std::vector<ContactInfo> fresh;
                const std::vector<ContactInfo>* book = &fresh;
                const BookRead read = bookOfPass(turn, false, fresh, book);
                if (read == BookRead::Failed) {
                    bookUnread("removal", contacts->participants().size());
                    status = ReplyStatus::NotDelivered;
                    break;
                }
                const auto due = read == BookRead::Read
                                     ? removalsTheServerLacks(contacts->participants(), *book)
                                     : removalsStillDue(contacts->participants());
                if (due.size() < contacts->participants().size())
                    Log::info(
                        "sync",
                        "push: removal of " + std::to_string(contacts->participants().size()) +
                            " contact(s): " + std::to_string(contacts->participants().size() - due.size()) +
                            " dropped, saved again since" + (read == BookRead::Read ? " on the server" : ""));
                if (due.empty()) {
                    status = ReplyStatus::BadInput;
                } else {
                    status = kernel->deleteContacts(due);
                    noteContactsDelivered(status, contactKeysOf(due));
                    keepPassBook(status, [&due](std::vector<ContactInfo>& entries) {
                        for (const DocumentParticipant::ID& user : due)
                            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                                         [&user](const ContactInfo& entry) {
                                                             return removalMatches(entry, user);
                                                         }),
                                          entries.end());
                    });
                }
            }
            break;
        case EventKind::InitialsChanged:
        case EventKind::SignatureChanged:
            status = kernel->updateLegals(kind == EventKind::SignatureChanged);
            break;
        case EventKind::DocumentAdded:
            if (documentEvent) {
                status = kernel->createDocumentOnServer(documentID);
                if (status == ReplyStatus::Ok)
                    forgetDocumentFailures(documentID);
            }
            break;
        case EventKind::DocumentRemoved:
            if (documentEvent)
                status = pushRemoval(event);
            break;
        case EventKind::DocumentUploaded:
        case EventKind::PreviewUploaded:
            if (documentEvent) {
                const auto document = findDocument(documentID);
                if (!document) {
                    // Removed here after the upload was queued: there is
                    // nothing left to send, and the removal has its own row.
                    Log::info("sync", "push: upload (kind " + std::to_string(kind) + ") of document " +
                                          documentID.toString() + " dropped: the document is no longer here");
                    status = ReplyStatus::BadInput;
                } else if (kind == EventKind::DocumentUploaded) {
                    const auto content = document->getContentImpl();
                    status = content && content->push() ? ReplyStatus::Ok : ReplyStatus::NoItemResult;
                } else {
                    status = kernel->uploadFileIfMissing(documentID, document->getPreviewFileID());
                }
            }
            break;
        case EventKind::FieldAdded:
        case EventKind::FieldChanged:
        case EventKind::FieldRemoved:
            if (const auto* annotation = as<DocumentAnnotationEvent>(event)) {
                const Object::ID& fieldID = annotation->annotationID();
                const auto storage = kind == EventKind::FieldRemoved ? eventsStorage() : nullptr;
                if (storage && fieldRemovalNeverSaved(*storage, documentID, fieldID)) {
                    Log::info("sync", "push: removal of field " + fieldID.toString() + " of document " +
                                          documentID.toString() +
                                          " dropped: it is still on the document here, so the removal was"
                                          " never saved");
                    status = ReplyStatus::BadInput;
                } else {
                    status = kind == EventKind::FieldRemoved
                                 ? kernel->deleteDocumentField(documentID, fieldID)
                                 : kernel->sendAnnotationFields(documentID, fieldID);
                }
                if (status == ReplyStatus::Ok)
                    noteEchoDue(fieldID.toString());
            }
            break;
        case EventKind::ParticipantInvited:
        case EventKind::ParticipantChanged:
        case EventKind::ParticipantRemoved:
        case EventKind::ParticipantFieldsChanged:
            if (const auto* participant = as<DocumentParticipantEvent>(event)) {
                const DocumentParticipant::ID concerned = participant->participantID();
                status =
                    kind == EventKind::ParticipantInvited ? kernel->inviteDocumentUsers(documentID, concerned)
                    : kind == EventKind::ParticipantChanged ? kernel->sendDocumentUsers(documentID, concerned)
                    : kind == EventKind::ParticipantRemoved
                        ? pushParticipantRemoval(documentID, concerned)
                        : kernel->updateParticipantFields(documentID, concerned);
                // Only a row that held the participant: a creation's
                // invitation holds nothing and may bring nothing back.
                if (status == ReplyStatus::Ok &&
                    (kind == EventKind::ParticipantInvited || kind == EventKind::ParticipantRemoved)) {
                    if (const auto storage = eventsStorage();
                        storage && storage->isParticipantEntryHeld(documentID, concerned))
                        noteEchoDue(EventsStorage::participantHoldKey(documentID, concerned));
                }
            }
            break;
        case EventKind::DocumentRead:
            if (documentEvent)
                status = kernel->markDocumentAsRead(documentID);
            break;
        case EventKind::DocumentStateChanged:
            if (documentEvent)
                status = pushStateSwitch(event);
            break;
        case EventKind::DocumentPropertiesChanged:
            if (const auto* fields = as<DocumentFieldsUpdateEventImpl>(event)) {
                // The request sends the name the document has as it goes.
                const bool renamed = fields->fields().test(DocumentFieldsUpdateEventImpl::NameField);
                const auto document = renamed ? findDocument(documentID) : nullptr;
                const std::string name = document ? document->getName() : std::string();
                status =
                    kernel->updateDocumentFields(documentID, static_cast<int>(fields->fields().to_ulong()));
                if (document && status == ReplyStatus::Ok) {
                    const std::lock_guard lock(m_pushedNamesMutex);
                    m_pushedNames[documentID] = name;
                }
            }
            break;
        case EventKind::SignOrderChanged:
            if (documentEvent)
                status = kernel->setDocumentSignOrder(documentID);
            break;
        case EventKind::DocumentSaved:
            // Saved here; the server learns of it through the other rows.
            status = ReplyStatus::Ok;
            break;
        case EventKind::DocumentMoved:
            if (const auto* parent = as<DocumentChangeParentEvent>(event))
                status = kernel->changeDocumentParent(documentID, parent->parentID());
            break;
        case EventKind::FileUploaded:
        case EventKind::FileDeleted:
            if (const auto* file = as<FileEvent>(event)) {
                const auto owner = fileOwner(*file);
                if (!owner)
                    status = ReplyStatus::Unauthorized; // Nobody signed in: kept.
                else if (kind == EventKind::FileUploaded)
                    status = uploadQueuedFile(*kernel, *owner, *file);
                else
                    status = deleteQueuedFile(*kernel, *owner, *file);
            }
            break;
        default:
            // No operation: nothing is sent and the row goes.
            break;
        }
        // A rename answers by the name its echo carries (answersNameHold()).
        if (const auto property = documentHoldOf(event);
            status == ReplyStatus::Ok && property && *property != DocumentHold::Name)
            noteEchoDue(EventsStorage::documentHoldKey(*property, documentID));
        // A participant's change answers by any echo of it; until one is
        // read, taking back a later change of them leaves the hold.
        if (const auto* participant = as<DocumentParticipantEvent>(event);
            status == ReplyStatus::Ok && participant && kind == EventKind::ParticipantChanged) {
            const std::lock_guard lock(m_dueEchoesMutex);
            m_changesOut.insert(EventsStorage::participantChangeHoldKey(participant->documentID().toString(),
                                                                        participant->participantID()));
        }
    } catch (...) {
        // Out of memory or the kernel gone at process exit: kept.
        status = ReplyStatus::NoItemResult;
    }
    if (status != ReplyStatus::Ok && pushSucceeded(status)) {
        // Refused: the server changed nothing, so no answer of it comes back
        // to release the row's hold.
        try {
            std::string hold;
            const std::int32_t kind = plainKind(event.info().eventType);
            if (kind == EventKind::FieldAdded || kind == EventKind::FieldChanged ||
                kind == EventKind::FieldRemoved) {
                if (const auto* annotation = as<DocumentAnnotationEvent>(event)) {
                    hold = annotation->annotationID().toString();
                    RefusedChanges refused;
                    refused.fields.emplace_back(annotation->documentID(), annotation->annotationID());
                    noteRefused(refused);
                }
            } else if (kind == EventKind::ParticipantInvited || kind == EventKind::ParticipantRemoved ||
                       kind == EventKind::ParticipantChanged) {
                if (const auto* participant = as<DocumentParticipantEvent>(event)) {
                    hold = kind == EventKind::ParticipantChanged
                               ? EventsStorage::participantChangeHoldKey(participant->documentID().toString(),
                                                                         participant->participantID())
                               : EventsStorage::participantHoldKey(participant->documentID(),
                                                                   participant->participantID());
                    // Only a row that held the participant passed another
                    // device's change of them over: a creation's invitation
                    // holds nothing.
                    const auto storage = eventsStorage();
                    if (storage && storage->isHeld(hold)) {
                        RefusedChanges refused;
                        refused.participants.emplace_back(participant->documentID(),
                                                          participant->participantID());
                        noteRefused(refused);
                    }
                }
            } else if (kind == EventKind::InitialsChanged || kind == EventKind::SignatureChanged) {
                hold = EventsStorage::legalsHoldKey(kind == EventKind::SignatureChanged);
            } else if (const auto property = documentHoldOf(event)) {
                const Object::ID documentID = documentIDOf(event);
                hold = EventsStorage::documentHoldKey(*property, documentID);
                RefusedChanges refused;
                refused.properties.emplace_back(documentID, *property);
                noteRefused(refused);
            }
            if (!hold.empty()) {
                const std::lock_guard lock(m_refusedMutex);
                m_refusedHolds.push_back(std::move(hold));
            }
        } catch (...) {
            // Out of memory: the hold stays until the next pull.
        }
    }
    if (answered)
        *answered = status;
    return pushSucceeded(status);
}

bool ProtoEventer::settledByEcho(const Event& event) noexcept
{
    switch (plainKind(event.info().eventType)) {
    case EventKind::FieldAdded:
    case EventKind::FieldChanged:
    case EventKind::FieldRemoved:
    case EventKind::ParticipantInvited:
    case EventKind::ParticipantRemoved:
        return true;
    default:
        return documentHoldOf(event).has_value();
    }
}

void ProtoEventer::noteUnanswered(EventsStorage& storage, std::int64_t rowID, const Event& event,
                                  int answer) noexcept
{
    // Any other answer came from the server: it did not carry the change
    // out, or said so.
    if (answer != ReplyStatus::NoReply || !settledByEcho(event))
        return;
    try {
        // Kept for a later run too: a sign-out or a quit may come before
        // the pull.
        const std::uint64_t position = storage.getSyncPosition().lastServerEventID;
        (void)storage.noteUnanswered(rowID);
        const std::lock_guard lock(m_unansweredMutex);
        m_unanswered[rowID] = Unanswered{m_pullsStarted + 1, position};
    } catch (...) {
        // Out of memory: the stored note still keeps it waiting for a pull
        // after a restart, not in this run.
    }
}

bool ProtoEventer::awaitsSettle(EventsStorage& storage, std::int64_t rowID, const Event& event)
{
    if (!settledByEcho(event))
        return false;
    bool known = false;
    bool waits = false;
    {
        const std::lock_guard lock(m_unansweredMutex);
        if (const auto found = m_unanswered.find(rowID); found != m_unanswered.end()) {
            known = true;
            waits = m_pullReachedEnd < found->second.pullNeeded;
            if (!waits)
                m_unanswered.erase(found);
        } else {
            // Unanswered in an earlier run: the first pull of this one that
            // reaches the end reads what became of it.
            waits = m_pullReachedEnd == 0;
        }
    }
    if (!known && waits)
        waits = storage.isUnanswered(rowID);
    // It goes again now: what becomes of this send is another matter.
    if (known && !waits)
        (void)storage.forgetUnanswered(rowID);
    if (waits) {
        Log::info("sync", "push: row " + std::to_string(rowID) + " (kind " +
                              std::to_string(plainKind(event.info().eventType)) +
                              ") waits for the server's events: its last push may have been carried out");
        wantPull();
    }
    return waits;
}

bool ProtoEventer::mayHaveArrived(EventsStorage& storage, std::int64_t rowID, std::int64_t echoID)
{
    {
        const std::lock_guard lock(m_unansweredMutex);
        if (const auto found = m_unanswered.find(rowID); found != m_unanswered.end())
            return echoID > 0 && static_cast<std::uint64_t>(echoID) > found->second.position;
    }
    return storage.isUnanswered(rowID);
}

std::uint64_t ProtoEventer::notePullStarted() noexcept
{
    const std::lock_guard lock(m_unansweredMutex);
    return ++m_pullsStarted;
}

void ProtoEventer::notePullReachedEnd(std::uint64_t pull) noexcept
{
    std::vector<std::int64_t> freed;
    try {
        const std::lock_guard lock(m_unansweredMutex);
        m_pullReachedEnd = std::max(m_pullReachedEnd, pull);
        for (auto it = m_unanswered.begin(); it != m_unanswered.end();) {
            if (it->second.pullNeeded <= m_pullReachedEnd) {
                freed.push_back(it->first);
                it = m_unanswered.erase(it);
            } else {
                ++it;
            }
        }
    } catch (...) {
        // Out of memory: the rows freed so far go; the others wait for the
        // next pull.
    }
    // Their echoes did not come: they go again, now.
    if (!freed.empty()) {
        try {
            if (const auto storage = eventsStorage())
                for (const std::int64_t rowID : freed)
                    (void)storage->forgetUnanswered(rowID);
        } catch (...) {
            // Their notes stay: a later run reads the server once more first.
        }
        wantRetry();
        cutRetryWait();
    }
}

void ProtoEventer::forgetUnanswered(std::int64_t rowID) noexcept
{
    const std::lock_guard lock(m_unansweredMutex);
    m_unanswered.erase(rowID);
}

void ProtoEventer::forgetUnanswered() noexcept
{
    const std::lock_guard lock(m_unansweredMutex);
    m_unanswered.clear();
    m_pullsStarted = 0;
    m_pullReachedEnd = 0;
}

void ProtoEventer::noteEchoDue(const std::string& key) noexcept
{
    try {
        const std::lock_guard lock(m_dueEchoesMutex);
        ++m_dueEchoes[key].due;
    } catch (...) {
        // Out of memory: any echo of the field answers for it, as after a
        // restart.
    }
}

void ProtoEventer::forgetDocumentFailures(const Object::ID& documentID) noexcept
{
    // Rows that failed while the server did not hold the document (its
    // creation queued again after them) get their full share of tries, and
    // a parked one is no longer passed over.
    try {
        const auto storage = eventsStorage();
        if (!storage)
            return;
        std::vector<std::int64_t> rows;
        for (const auto& [info, rowDocument, data] : storage->getEventRows(Request::byDocumentID(documentID)))
            rows.push_back(info.eventID);
        forgetFailures(rows);
    } catch (...) {
        // Out of memory: parked rows wait for the next run.
    }
}

void ProtoEventer::releaseRefusedFields(EventsStorage& storage) noexcept
{
    try {
        std::vector<std::string> refused;
        {
            const std::lock_guard lock(m_refusedMutex);
            refused.swap(m_refusedHolds);
        }
        if (!refused.empty())
            (void)storage.releaseSettled(refused);
    } catch (...) {
        // The holds stay until the next pull.
    }
}

int ProtoEventer::pushParticipantRemoval(const Document::ID& documentID,
                                         const DocumentParticipant::ID& participant)
{
    // The removal's row is written ahead of it and handed on once the
    // document is saved without the participant; a process that ended in
    // between left the row queued and the participant on the document here.
    // Sent now, it would take them off the server alone: its echo is this
    // device's own event, which is not applied here. One the user invited
    // again since is on the document for that reason, the invitation queued
    // behind the removal: both go out.
    const auto document = findDocument(documentID);
    const auto participants = document ? document->getParticipantManagerImpl() : nullptr;
    DocumentParticipant record;
    if (participants && participants->getParticipant(participant, record) == Result::Ok) {
        const auto storage = eventsStorage();
        if (storage) {
            const std::vector<DocumentParticipant::ID> invited = queuedInvitations(*storage, documentID);
            if (std::find(invited.begin(), invited.end(), participant) == invited.end()) {
                Log::info("sync", "push: removal of a participant of document " + documentID.toString() +
                                      " dropped: they are still on the document here, so the removal was"
                                      " never saved");
                return ReplyStatus::BadInput;
            }
        }
    }
    return ProtoKernel::getInstance()->deleteDocumentUser(documentID, participant);
}

int ProtoEventer::pushRemoval(const Event& event)
{
    const auto kernel = ProtoKernel::getInstance();
    const Document::ID& documentID = static_cast<const DocumentEvent&>(event).documentID();
    // A folder's sub-folders move to the root first; the server would
    // otherwise remove them with it.
    std::vector<Object::ID> children;
    const auto documents = Storage::getInstance()->documentsStorage();
    if (documents && documents->getChildren(documentID, children) == Result::Ok) {
        for (const Object::ID& child : children) {
            if (kernel->changeDocumentParent(child, Document::ID()) != ReplyStatus::Ok)
                return ReplyStatus::NoItemResult;
        }
    }
    return kernel->deleteDocument(documentID);
}

int ProtoEventer::pushStateSwitch(const Event& event)
{
    const Document::ID& documentID = static_cast<const DocumentEvent&>(event).documentID();
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::NoItemResult;
    const Document::State before = document->getState();
    int status = ProtoKernel::getInstance()->switchDocumentState(documentID);
    if (status != ReplyStatus::Ok && pushSucceeded(status))
        status = takeServerState(document, status);
    if (status == ReplyStatus::Ok || document->getState() != before) {
        try {
            broadcast(event);
        } catch (...) {
            // A listener threw: the listeners not reached miss this event.
        }
    }
    return status;
}

int ProtoEventer::takeServerState(const std::shared_ptr<DocumentImpl>& document, int refusal)
{
    // Most often the server refuses because it moved the document on
    // already: an earlier try reached it, but its answer was lost (a cut
    // connection, or this process ended first). Its own event of that move
    // was this device's, so no pull brings it: its copy says where the
    // document stands.
    const auto kernel = ProtoKernel::getInstance();
    const Document::ID documentID = document->getID();
    std::shared_ptr<DocumentImpl> copy;
    const int described = kernel->documentInfo(documentID, copy);
    if (EventerDetail::unanswered(described)) {
        Log::warning("sync", "push: state change of document " + documentID.toString() + " refused (" +
                                 std::to_string(refusal) + ") and the server's copy not read (" +
                                 std::to_string(described) + "); kept for another try");
        return ReplyStatus::NoItemResult;
    }
    if (described != ReplyStatus::Ok || !copy) {
        Log::info("sync", "push: state change of document " + documentID.toString() + " refused (" +
                              std::to_string(refusal) + ")");
        return refusal;
    }
    bool changed = false;
    // Forward only, as every server change: the server never moves a
    // document back.
    const Document::State server = Document::plainState(copy->getState());
    if (server > Document::plainState(document->getState())) {
        document->setState(server);
        changed = true;
    }
    const auto participants = document->getParticipantManagerImpl();
    const DocumentParticipantManagerData held = copy->getParticipantManagerImpl()->data();
    changed = participants->raiseCounter(held.author.status) == Result::Ok || changed;
    for (const DocumentParticipant& participant : held.participants)
        changed = participants->raiseParticipantCounter(participant.id, participant.status) == Result::Ok ||
                  changed;
    if (changed) {
        Log::info("sync", "push: state change of document " + documentID.toString() + " refused (" +
                              std::to_string(refusal) + "); the server's state " + std::to_string(server) +
                              " taken");
        try {
            (void)DocumentManagerImpl::getInstance()->markDirty(document);
        } catch (const std::exception&) {
            // The manager is gone at process exit; nothing can be written now.
        }
    }
    return refusal;
}

// Pushing queued rows.

void ProtoEventer::pushBy(const Request& request, int passes, const Completion& done)
{
    startPush(request, passes, done, false);
}

void ProtoEventer::pushAll()
{
    startPush(Request::allEvents(), 1, {}, true);
}

void ProtoEventer::startPush(const Request& request, int passes, const Completion& done, bool passParked)
{
    checkNotOnPumpThread("pushBy");
    // A push that never runs still calls back, so that whoever raised
    // something for it (a retry's pending bit) gives it back.
    const auto refuse = [&done] {
        if (!done)
            return;
        try {
            done(false);
        } catch (...) {
        }
    };
    if (!takeThreadBit(PushRunning, false)) {
        refuse();
        return;
    }

    bool started = false;
    {
        const std::lock_guard lock(m_pushThreadMutex);
        // The previous push thread has cleared its bit; it may still be in
        // its completion.
        if (m_pushThread.joinable())
            m_pushThread.join();
        try {
            m_pushThread = std::thread(
                [this, request, passes, done, passParked] { pushRows(request, passes, done, passParked); });
            started = true;
        } catch (...) {
            clearFlags(PushRunning);
        }
    }
    if (!started)
        refuse();
}

void ProtoEventer::pushRows(const Request& request, int passes, const Completion& done, bool passParked)
{
    m_pushThreadID.store(std::this_thread::get_id());
    // A run over the whole queue pays the push owed before it started; a
    // row that fails in it leaves the debt again.
    const PumpDebts::Mark pushMark = debtMark(PumpDebts::Debt::Push);
    const bool announced = announceRunStarted();
    bool ok = false;
    try {
        const auto storage = eventsStorage();
        bool more = storage != nullptr;
        for (int pass = 0; more && !isStopping() && (passes <= 0 || pass < passes); ++pass) {
            bool readRows = false;
            bool passedParked = false;
            const std::uint64_t sendsBefore = sendCount();
            bool deliveredAny = pushPass(storage, request, passParked, readRows, passedParked);
            // Parked rows are tried last: once the pass has shown the server
            // taking rows, or found nothing else to send. Otherwise an outage
            // of the whole server, which parks the rows it meets, would keep
            // them from it for the rest of the run. Rows the server fails
            // every time hold back no other row so: the others have gone.
            if (passedParked && (deliveredAny || sendCount() == sendsBefore) && !isStopping()) {
                bool ignored = false;
                deliveredAny = pushPass(storage, request, false, readRows, ignored) || deliveredAny;
            }
            // Without a limit, passes go on while they make progress.
            more = readRows && (passes > 0 || deliveredAny);
        }
        ok = !isStopping();
    } catch (...) {
        // Nothing leaves the thread; what was not removed stays queued.
    }
    // Rows without a document recorded while the pass ran wait for its end
    // (it read its rows before they were written): handed on as its bit
    // is cleared.
    std::shared_ptr<EventsStorage> storage;
    try {
        storage = eventsStorage();
    } catch (...) {
        // The rows wait for a later pass.
    }
    handOnRowsLeftBehindPass(storage, true);
    if (ok && passParked)
        settleDebt(PumpDebts::Debt::Push, pushMark);
    if (done) {
        try {
            done(ok);
        } catch (...) {
        }
    }
    if (announced)
        announceRunEnded();
    m_pushThreadID.store(std::thread::id());
}

bool ProtoEventer::announceRunStarted() noexcept
{
    // A run outside a synchronisation pass (a repair, the pump's own retry)
    // is told as the workers' work is: the session hears that the pump is
    // busy, and when the run ends that it is idle again, so whatever shows
    // the last sync's outcome reads it anew. A run within a pass, or beside
    // work on the workers, leaves that to them.
    try {
        const auto current = session();
        if (!current || isStopping() || current->state() != SessionImpl::SignedIn ||
            m_outgoingCount.load() != 0 || m_incomingCount.load() != 0)
            return false;
        current->notifySyncStarted();
        return true;
    } catch (...) {
        // A throwing listener loses its own delivery only.
        return false;
    }
}

void ProtoEventer::announceRunEnded() noexcept
{
    try {
        // A pass started meanwhile, or work the workers took up, tells it
        // when it ends.
        const auto current = session();
        if (!current || current->isSyncRunning() || m_outgoingCount.load() != 0 ||
            m_incomingCount.load() != 0 || deferEndToPull())
            return;
        current->notifySyncFinished();
    } catch (...) {
        // A throwing listener loses its own delivery only.
    }
}

bool ProtoEventer::pushPass(const std::shared_ptr<EventsStorage>& shared, const Request& request,
                            bool passParked, bool& readRows, bool& passedParked)
{
    EventsStorage& storage = *shared;
    // Rows delivered in this pass (normally already gone from the queue).
    std::vector<std::int64_t> delivered;
    // Documents of the rows delivered: a state change may wait for them.
    std::vector<Object::ID> documents;
    // Order keys (orderKeys()) of rows that wait (parked, or still on their
    // first push): later rows sharing one wait too, so a document's order,
    // and a contact's, holds. A row that waits passes all its keys on.
    std::unordered_set<std::string> held;
    // The rows answered with a server error since the last answer that
    // showed the server working (serverFailed()), with their kinds. Their
    // failures count once that answer comes, when the pass ends, and also
    // when they end the pass as a server failing as a whole: rows the
    // server fails pass after pass are parked so, and hold back the rows
    // after them for no more than MaxFailedPushes passes. An outage of the
    // whole server parks the rows it meets as well; a pass that then finds
    // only parked rows to send tries them (pushRows()).
    std::vector<std::pair<std::int64_t, std::int32_t>> failingRun;

    const auto countFailure = [this](std::int64_t rowID, std::int32_t kind) {
        const bool wasParked = isParked(rowID);
        noteFailure(rowID);
        if (!wasParked && isParked(rowID))
            Log::warning("sync", "push: row " + std::to_string(rowID) + " (kind " + std::to_string(kind) +
                                     ") parked after " + std::to_string(MaxFailedPushes) +
                                     " failed pushes; passes go past it and the rows kept in order with it");
    };
    const auto countRun = [&] {
        for (const auto& [rowID, kind] : failingRun)
            countFailure(rowID, kind);
        failingRun.clear();
    };

    // The server's address book as this pass's contact rows go by it.
    PassBook addressBook;
    const auto step = [&](const Event& event) {
        int answer = ReplyStatus::NoItemResult;
        const std::int64_t rowID = event.info().eventID;
        const Object::ID documentID = documentIDOf(event);
        const std::vector<std::string> keys = orderKeys(event);
        const bool waits = std::any_of(keys.begin(), keys.end(),
                                       [&held](const std::string& key) { return held.count(key) != 0; }) ||
                           waitsForCreation(storage, event);
        const bool parked = !waits && passParked && isParked(rowID);
        if (waits || parked || !claim(rowID)) {
            passedParked = passedParked || parked;
            held.insert(keys.begin(), keys.end());
            return true;
        }
        try {
            // Still there? Its first push may have ended since the rows were
            // read.
            if (!storage.hasEvent(rowID)) {
                release(rowID);
                return true;
            }
            if (sendingHeld()) {
                release(rowID);
                return false;
            }
            // Its keys stay free: the rows it waits for may come after it.
            if (stateSwitchWaits(storage, rowID, event, delivered)) {
                release(rowID);
                return true;
            }
            // Gone unsent: the rows after it no longer wait for it.
            if (bool removed = false; dropUnmade(storage, rowID, event, removed)) {
                if (removed) {
                    delivered.push_back(rowID);
                    handOnLeftRow(shared, documentID);
                    if (!documentID.isZero() &&
                        std::find(documents.begin(), documents.end(), documentID) == documents.end())
                        documents.push_back(documentID);
                } else {
                    held.insert(keys.begin(), keys.end());
                }
                return !isStopping();
            }
            // Its last push may have been carried out: it waits for a pull
            // to tell, and the rows kept in order with it wait with it.
            if (awaitsSettle(storage, rowID, event)) {
                release(rowID);
                held.insert(keys.begin(), keys.end());
                return !isStopping();
            }
            noteSent(rowID);
            if (!pushEvent(event, &answer, nullptr, &addressBook)) {
                noteUnanswered(storage, rowID, event, answer);
                (void)storage.markEvent(rowID);
                release(rowID);
                // Only the rows kept in order with it wait; the pass goes on
                // with the others.
                held.insert(keys.begin(), keys.end());
                const std::int32_t kind = plainKind(event.info().eventType);
                if (serverFailed(answer)) {
                    failingRun.emplace_back(rowID, kind);
                    if (failingRun.size() < ServerFailingAnswers)
                        return !isStopping();
                    // Rows of different documents or contacts all failed:
                    // the server is failing, and the rows not reached stay
                    // untried, without a failure mark, for the next pass.
                    // The failures count: were they the rows' own, the
                    // rows would end every pass, and the rows after them
                    // would never go.
                    Log::warning("sync", "push: the server failed " + std::to_string(failingRun.size()) +
                                             " pushes in a row (" + std::to_string(answer) +
                                             "); the pass ends, the rows after them wait for the next one");
                    countRun();
                    return false;
                }
                // Any other answer shows the server working: the failures
                // before it were the rows' own.
                countRun();
                countFailure(rowID, kind);
                return !endsPass(answer) && !isStopping();
            }
            countRun();
            delivered.push_back(rowID);
        } catch (...) {
            release(rowID); // Never left claimed: the row stays for a later pass.
            throw;
        }
        // The row goes at once, not when the pass ends: a pass over a long
        // queue runs for minutes, and a process ended meanwhile would send
        // every row delivered so far again, over what other devices changed
        // since.
        removeDelivered(storage, rowID);
        handOnLeftRow(shared, documentID);
        const std::int32_t kind = plainKind(event.info().eventType);
        if ((kind == EventKind::DocumentAdded || kind == EventKind::DocumentUploaded) &&
            as<DocumentEvent>(event))
            Model::broadcast(DocumentEventImpl(Event::Info{0, EventKind::DocumentUploaded}, documentID,
                                               DocumentParticipant::noParticipant()));
        if (kind == EventKind::DocumentAdded && answer == ReplyStatus::Ok && !documentID.isZero())
            inviteUninvited(storage, documentID);
        if (kind == EventKind::DocumentStateChanged)
            settleStateSwitch(event);
        if (!documentID.isZero() &&
            std::find(documents.begin(), documents.end(), documentID) == documents.end())
            documents.push_back(documentID);
        return !isStopping();
    };

    // A document's creation first: rows an earlier run left for it follow.
    readRows = storage.enumEvents(EventsStorage::creationsFirst(request), step) == Result::Ok;
    // Fewer server errors than show a failing server: the rows' own.
    countRun();
    for (const Object::ID& documentID : documents)
        handOnStateSwitch(shared, documentID);
    return !delivered.empty();
}

} // namespace CQ
