#include "documents/DocumentParticipantManagerImpl.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/ContactDirectory.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "foundation/Log.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace CQ {

namespace {

using Participants = std::vector<DocumentParticipant>;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr std::int32_t PriorityFirst = 0;
constexpr std::int32_t PriorityLast = (1 << 30) - 1;
constexpr int ReminderSent = ReplyStatus::Ok;

bool isSigner(const DocumentParticipant& participant)
{
    return participant.role == DocumentParticipant::RoleSigner;
}

bool isListRole(std::int32_t role)
{
    return role == DocumentParticipant::RoleSigner || role == DocumentParticipant::RoleObserver;
}

std::int32_t countOf(const Participants& participants)
{
    return static_cast<std::int32_t>(participants.size());
}

/// The number of trailing entries that are not signers.
std::int32_t trailingObservers(const Participants& participants)
{
    const auto lastSigner = std::find_if(participants.rbegin(), participants.rend(), isSigner);
    return static_cast<std::int32_t>(std::distance(participants.rbegin(), lastSigner));
}

/// The priority halfway between the nearest entries of the same role before
/// and after the entry at `index`, the range's bounds standing in at either
/// end of its role. Roles are ranked apart (the list, the server's sign
/// order), so another role's priority bounds nothing: a server may number
/// everyone in order of invitation, an observer below the signers. None when
/// no whole number lies strictly between the two entries.
std::optional<std::int32_t> priorityAmongOwnRole(const Participants& participants, std::size_t index)
{
    const std::int32_t role = participants[index].role;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    for (std::size_t i = index; i-- > 0;) {
        if (participants[i].role == role) {
            before = participants[i].priority;
            break;
        }
    }
    for (std::size_t i = index + 1; i < participants.size(); ++i) {
        if (participants[i].role == role) {
            after = participants[i].priority;
            break;
        }
    }
    const std::int64_t middle = (before.value_or(PriorityFirst) + after.value_or(PriorityLast)) / 2;
    if ((before && middle <= *before) || (after && middle >= *after))
        return std::nullopt;
    return static_cast<std::int32_t>(middle);
}

/// Gives the entry at `index` its priority among its own role, or, when no
/// whole number fits there, numbers that role's entries again evenly over
/// the range in list order. Names the other entries whose priority changed:
/// the server must learn theirs too.
std::vector<DocumentParticipant::ID> placeAmongOwnRole(Participants& participants, std::size_t index)
{
    if (const auto priority = priorityAmongOwnRole(participants, index)) {
        participants[index].priority = *priority;
        return {};
    }
    const std::int32_t role = participants[index].role;
    const auto ofRole = [role](const DocumentParticipant& entry) { return entry.role == role; };
    const std::int64_t step = (std::int64_t{PriorityLast} - PriorityFirst) /
                              (std::count_if(participants.begin(), participants.end(), ofRole) + 1);
    std::vector<DocumentParticipant::ID> renumbered;
    std::int64_t next = PriorityFirst;
    for (std::size_t i = 0; i < participants.size(); ++i) {
        if (!ofRole(participants[i]))
            continue;
        next += step;
        const auto priority = static_cast<std::int32_t>(next);
        if (i != index && participants[i].priority != priority)
            renumbered.push_back(participants[i].id);
        participants[i].priority = priority;
    }
    return renumbered;
}

/// The list part of an insertion (see insertParticipant()): the entries
/// renumbered for it in `renumbered`.
Result insertInto(Participants& participants, const DocumentParticipant& record, std::int32_t index,
                  const DocumentParticipant::ID& author, std::vector<DocumentParticipant::ID>& renumbered)
{
    const std::int32_t count = countOf(participants);
    if (index < 0 || index > count)
        return Result::Invalid;
    if (record.id == author || !isListRole(record.role))
        return Result::NotReady;
    if (findParticipant(record.id, participants) != participants.end())
        return Result::NoChange;
    const std::int32_t signers = count - trailingObservers(participants);
    const std::int32_t position = isSigner(record) ? std::min(index, signers) : std::max(index, signers);
    const auto inserted = participants.insert(participants.begin() + position, record);
    renumbered = placeAmongOwnRole(participants,
                                   static_cast<std::size_t>(std::distance(participants.begin(), inserted)));
    return Result::Ok;
}

/// The list part of a move (see moveParticipantEntry()): the entries
/// renumbered for it in `renumbered`.
Result moveWithin(Participants& participants, std::int32_t from, std::int32_t to,
                  std::vector<DocumentParticipant::ID>& renumbered)
{
    const std::int32_t count = countOf(participants);
    if (count == 0 || from < 0 || from >= count || from == to || to < 0 || to > count)
        return Result::Invalid;
    const std::int32_t signers = count - trailingObservers(participants);
    std::int32_t target = to;
    if (isSigner(participants[static_cast<std::size_t>(from)])) {
        if (target >= signers)
            target = signers - 1;
    } else if (target < signers) {
        target = signers;
    }
    // An observer moved to the end of the list goes last.
    target = std::min(target, count - 1);
    if (target == from)
        return Result::NoChange;
    DocumentParticipant entry = std::move(participants[static_cast<std::size_t>(from)]);
    participants.erase(participants.begin() + from);
    participants.insert(participants.begin() + target, std::move(entry));
    renumbered = placeAmongOwnRole(participants, static_cast<std::size_t>(target));
    return Result::Ok;
}

/// The user's record as invited: who, which role and colour; unread, no
/// priority yet, no fields.
DocumentParticipant invitation(const DocumentParticipant& participant)
{
    DocumentParticipant record;
    record.id = participant.id;
    record.role = participant.role;
    record.color = participant.color;
    record.status = DocumentParticipant::StatusUnread;
    return record;
}

/// The store of the document's fields; empty once the document has gone.
std::shared_ptr<AnnotationStoreImpl> storeOf(DocumentImpl& document)
{
    const auto content = document.getContentImpl();
    return content ? content->getAnnotationStoreImpl() : nullptr;
}

/// Takes the fields of a participant the user removed out of the store,
/// each as an undoable removal: the removal by index broadcasts them as the
/// user's own (deleteAnnotation), the removal by identifier as replayed.
/// Called with no mutex held: the steps take the history lock first.
void removeFieldsOf(DocumentImpl& document, const DocumentParticipant::ID& participant, bool byIndex)
{
    const auto store = storeOf(document);
    if (!store)
        return;
    for (const Object::ID& field : store->getAnnotationIDsForUser(participant)) {
        if (byIndex)
            (void)store->deleteAnnotation(field);
        else
            (void)store->removeAnnotationUndoableImpl(field, true);
    }
}

/// The rows of one change of a participant, written to the events queue
/// ahead of the change and claimed there until handed on: the document's
/// save follows at once, and a process ended between a save and a later
/// write of the rows left the change saved here and never sent (nor seen by
/// another device). A change whose rows the queue refused must not be made;
/// rows not handed on are taken back when this goes.
class RowsAhead
{
public:
    explicit RowsAhead(Document::ID documentID)
        : m_recorder(eventRecorder())
        , m_documentID(std::move(documentID))
    {}
    RowsAhead(const RowsAhead&) = delete;
    RowsAhead& operator=(const RowsAhead&) = delete;
    ~RowsAhead() { takeBack(); }

    /// False (the rows stored so far taken back, logged) when the queue
    /// refused the row.
    [[nodiscard]] bool store(std::int32_t kind, const DocumentParticipant::ID& participant)
    {
        return keep(m_recorder->storeParticipantEvent(kind, m_documentID, participant), kind);
    }

    /// store() of the signed-in user's read of the document (DocumentRead).
    [[nodiscard]] bool storeRead()
    {
        return keep(m_recorder->storeDocumentEvent89(m_documentID), EventKind::DocumentRead);
    }

    /// The change is made and saved: the rows go on to the server.
    void handOn()
    {
        for (const StoredEvent& row : m_rows)
            m_recorder->queueStoredEvent(row);
        m_rows.clear();
    }

    /// The change was not made: its rows go.
    void takeBack() noexcept
    {
        for (const StoredEvent& row : m_rows) {
            if (m_recorder->takeBackStoredEvent(row))
                continue;
            try {
                Log::warning("documents", "participants: a queued change (row " + std::to_string(row.rowID) +
                                              ") of document " + m_documentID.toString() +
                                              " that was not made could not be taken back");
            } catch (...) {
                // Out of memory: the line is lost, the row stays queued.
            }
        }
        m_rows.clear();
    }

private:
    // Holds a stored row of `kind` until handOn() or takeBack(); false (the
    // rows so far taken back, logged) for row 0.
    [[nodiscard]] bool keep(StoredEvent row, std::int32_t kind)
    {
        if (row.rowID <= 0) {
            Log::warning("documents", "participants: a change (event " + std::to_string(kind) +
                                          ") of a participant of document " + m_documentID.toString() +
                                          " could not be queued; nothing changed");
            takeBack();
            return false;
        }
        try {
            m_rows.push_back(std::move(row));
        } catch (...) {
            (void)m_recorder->takeBackStoredEvent(row);
            takeBack();
            return false;
        }
        return true;
    }

    std::shared_ptr<EventRecorder> m_recorder;
    Document::ID m_documentID;
    std::vector<StoredEvent> m_rows;
};

/// Queues a change row for each of `participants` (renumbered beside the
/// change): false when the queue refused one.
[[nodiscard]] bool storeChanges(RowsAhead& rows, const std::vector<DocumentParticipant::ID>& participants)
{
    return std::all_of(participants.begin(), participants.end(),
                       [&rows](const DocumentParticipant::ID& participant) {
                           return rows.store(EventKind::ParticipantChanged, participant);
                       });
}

void broadcastParticipantChange(const Document::ID& documentID, const DocumentParticipant::ID& participant)
{
    Model::broadcast(DocumentParticipantEventImpl({0, EventKind::ParticipantChanged}, documentID, participant,
                                                  Model::actingParticipant()));
}

ContactInfo cardFromFields(const DocumentParticipant& participant)
{
    const auto text = [&participant](std::int32_t type) {
        const auto field = participant.fields.find(type);
        return field == participant.fields.end() ? std::string() : field->second.second;
    };
    return ContactInfo(participant.id, 0, text(DocumentParticipant::FirstNameField),
                       text(DocumentParticipant::LastNameField), {}, participant.id.email, {},
                       ContactInfo::AccountNotAUser);
}

} // namespace

void sortParticipants(std::vector<DocumentParticipant>& participants)
{
    std::stable_sort(participants.begin(), participants.end(),
                     [](const DocumentParticipant& a, const DocumentParticipant& b) {
                         if (a.role != b.role)
                             return a.role > b.role;
                         return a.priority < b.priority;
                     });
}

std::vector<DocumentParticipant>::iterator findParticipant(const DocumentParticipant::ID& participant,
                                                           std::vector<DocumentParticipant>& participants)
{
    return std::find_if(participants.begin(), participants.end(),
                        [&participant](const DocumentParticipant& entry) { return entry.id == participant; });
}

std::vector<DocumentParticipant>::const_iterator
findParticipant(const DocumentParticipant::ID& participant,
                const std::vector<DocumentParticipant>& participants)
{
    return std::find_if(participants.begin(), participants.end(),
                        [&participant](const DocumentParticipant& entry) { return entry.id == participant; });
}

DocumentParticipantManagerImpl::DocumentParticipantManagerImpl(DocumentImpl& document)
    : m_document(document)
{}

DocumentParticipantManagerImpl::~DocumentParticipantManagerImpl() = default;

// The user's operations. Each reads what it needs from the document first,
// changes the record under the mutex, and marks, records and broadcasts only
// after releasing it.

Result DocumentParticipantManagerImpl::getContactInfo(const DocumentParticipant::ID& participant,
                                                      ContactInfo& info)
{
    const ContactInfo card = contactDirectory()->getContact(participant);
    if (!card.user.isNone()) {
        info = card;
        return Result::Ok;
    }
    if (participant.kind == DocumentParticipant::ID::EmailKind)
        return ownCard(participant, info);
    return Result::Failed;
}

Result DocumentParticipantManagerImpl::getPublicInfo(const DocumentParticipant::ID& participant,
                                                     ContactInfo& info)
{
    if (participant.kind == DocumentParticipant::ID::UserKind) {
        const ContactInfo card = contactDirectory()->getPublicUserInfo(participant);
        if (card.user.isNone())
            return Result::Rejected;
        info = card;
        return Result::Ok;
    }
    if (participant.kind == DocumentParticipant::ID::EmailKind)
        return ownCard(participant, info);
    return Result::Failed;
}

Result DocumentParticipantManagerImpl::ownCard(const DocumentParticipant::ID& participant,
                                               ContactInfo& info) const
{
    DocumentParticipant record;
    {
        const Lock lock(m_mutex);
        if (m_data.author.id == participant) {
            record = m_data.author;
        } else {
            const auto entry = findParticipant(participant, m_data.participants);
            if (entry == m_data.participants.end())
                return Result::Failed;
            record = *entry;
        }
    }
    info = cardFromFields(record);
    return Result::Ok;
}

bool DocumentParticipantManagerImpl::isEditable() const
{
    return Document::plainState(m_document.getState()) <= Document::StateCompleted &&
           m_document.isEditableByMe();
}

std::int32_t DocumentParticipantManagerImpl::count() const
{
    const Lock lock(m_mutex);
    return countOf(m_data.participants);
}

Result DocumentParticipantManagerImpl::getParticipantInfo(const DocumentParticipant::ID& participant,
                                                          DocumentParticipant& info) const
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end())
        return Result::Failed;
    info.id = entry->id;
    info.status = entry->status;
    info.role = entry->role;
    info.color = entry->color;
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::getParticipantInfoAt(std::int32_t index,
                                                            DocumentParticipant& info) const
{
    const Lock lock(m_mutex);
    if (index < 0 || index >= countOf(m_data.participants))
        return Result::Invalid;
    return getParticipantInfo(m_data.participants[static_cast<std::size_t>(index)].id, info);
}

std::int32_t DocumentParticipantManagerImpl::indexOf(const DocumentParticipant::ID& participant) const
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end())
        return -1;
    return static_cast<std::int32_t>(std::distance(m_data.participants.begin(), entry));
}

std::vector<DocumentParticipant::ID> DocumentParticipantManagerImpl::foresee(const ListChange& change) const
{
    const Lock lock(m_mutex);
    Participants copy = m_data.participants;
    std::vector<DocumentParticipant::ID> renumbered;
    (void)change(copy, renumbered);
    return renumbered;
}

Result DocumentParticipantManagerImpl::changeList(const ListChange& change,
                                                  const std::vector<DocumentParticipant::ID>& foreseen)
{
    const Lock lock(m_mutex);
    Participants copy = m_data.participants;
    std::vector<DocumentParticipant::ID> renumbered;
    if (const Result result = change(copy, renumbered); result != Result::Ok)
        return result;
    // The list changed since foresee(): others than those whose rows are
    // queued would change unsent.
    if (renumbered != foreseen)
        return Result::Failed;
    m_data.participants = std::move(copy);
    m_observerCount = trailingObservers(m_data.participants);
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::changeParticipant(const DocumentParticipant& participant)
{
    if (!isEditable())
        return Result::Unavailable;
    DocumentParticipant record;
    record.id = participant.id;
    record.status = participant.status;
    record.role = participant.role;
    record.color = participant.color;
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantChanged, participant.id))
        return Result::Failed;
    bool becameObserver = false;
    const Result result = replaceEntry(record, becameObserver);
    if (result != Result::Ok)
        return result;
    // An observer hands its fields to nobody, as one undo group; the store
    // answers Failed when it had none.
    if (becameObserver) {
        if (const auto store = storeOf(m_document))
            (void)store->replaceOwner(record.id, DocumentParticipant::noParticipant());
    }
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::inviteParticipant(const DocumentParticipant& participant)
{
    if (!isEditable())
        return Result::Unavailable;
    DocumentParticipant record = invitation(participant);
    const bool byEmail = participant.id.kind == DocumentParticipant::ID::EmailKind;
    if (byEmail) {
        const ContactInfo card = contactDirectory()->getContact(participant.id);
        if (card.user == participant.id) {
            record.fields[DocumentParticipant::FirstNameField] = {Object::ID::generate(), card.firstName};
            record.fields[DocumentParticipant::LastNameField] = {Object::ID::generate(), card.lastName};
        }
    }
    const ListChange insert = [this, &record](Participants& list,
                                              std::vector<DocumentParticipant::ID>& renumbered) {
        return insertInto(list, record, countOf(list), m_data.author.id, renumbered);
    };
    const std::vector<DocumentParticipant::ID> renumbered = foresee(insert);
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantInvited, participant.id) ||
        !rows.store(EventKind::ParticipantChanged, participant.id) ||
        (byEmail && !rows.store(EventKind::ParticipantFieldsChanged, participant.id)) ||
        !storeChanges(rows, renumbered))
        return Result::Failed;
    const Result result = changeList(insert, renumbered);
    if (result != Result::Ok)
        return result;
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::inviteParticipantAt(const DocumentParticipant& participant,
                                                           std::int32_t index)
{
    if (!isEditable())
        return Result::Unavailable;
    const DocumentParticipant record = invitation(participant);
    const ListChange insert = [this, &record, index](Participants& list,
                                                     std::vector<DocumentParticipant::ID>& renumbered) {
        return insertInto(list, record, index, m_data.author.id, renumbered);
    };
    const std::vector<DocumentParticipant::ID> renumbered = foresee(insert);
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantInvited, participant.id) ||
        !rows.store(EventKind::ParticipantChanged, participant.id) || !storeChanges(rows, renumbered))
        return Result::Failed;
    const Result result = changeList(insert, renumbered);
    if (result != Result::Ok)
        return result;
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::deleteParticipantAt(std::int32_t index)
{
    if (!isEditable())
        return Result::Unavailable;
    DocumentParticipant::ID removed;
    {
        const Lock lock(m_mutex);
        if (index < 0 || index >= countOf(m_data.participants))
            return Result::Invalid;
        removed = m_data.participants[static_cast<std::size_t>(index)].id;
    }
    // By identifier: the entry whose removal is queued is the one that goes.
    return removeWithRow(removed, true);
}

Result DocumentParticipantManagerImpl::deleteParticipant(const DocumentParticipant::ID& participant)
{
    if (!isEditable())
        return Result::Unavailable;
    return removeWithRow(participant, false);
}

Result DocumentParticipantManagerImpl::removeWithRow(const DocumentParticipant::ID& participant, bool byIndex)
{
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantRemoved, participant))
        return Result::Failed;
    const Result result = takeOut(participant);
    if (result != Result::Ok)
        return result;
    removeFieldsOf(m_document, participant, byIndex);
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::moveParticipant(std::int32_t from, std::int32_t to)
{
    if (!isEditable())
        return Result::Unavailable;
    DocumentParticipant::ID moved;
    {
        const Lock lock(m_mutex);
        if (from < 0 || from >= countOf(m_data.participants))
            return Result::Invalid;
        moved = m_data.participants[static_cast<std::size_t>(from)].id;
    }
    const ListChange move = [from, to, &moved](Participants& list,
                                               std::vector<DocumentParticipant::ID>& renumbered) {
        // The entry moved is the one whose change is queued.
        const bool same = from < countOf(list) && list[static_cast<std::size_t>(from)].id == moved;
        return same ? moveWithin(list, from, to, renumbered) : Result::Invalid;
    };
    const std::vector<DocumentParticipant::ID> renumbered = foresee(move);
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantChanged, moved) || !storeChanges(rows, renumbered))
        return Result::Failed;
    const Result result = changeList(move, renumbered);
    if (result == Result::NoChange)
        return Result::Ok;
    if (result != Result::Ok)
        return result;
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::notifyParticipant(const DocumentParticipant::ID& participant)
{
    const Document::ID documentID = m_document.getID();
    const Document::State state = m_document.getState();
    DocumentParticipant::ID signer;
    {
        const Lock lock(m_mutex);
        const auto entry = findParticipant(participant, m_data.participants);
        if (entry == m_data.participants.end())
            return Result::Failed;
        if (!isSigner(*entry))
            return Result::NotReady;
        if (!canSignLocked(participant, state))
            return Result::Unavailable;
        signer = entry->id;
    }
    // The reminder goes out with no lock of the model held: a slow server
    // must not stop readers of the list.
    try {
        if (ProtoKernel::getInstance()->sendMessage(documentID, signer) == ReminderSent)
            return Result::Ok;
    } catch (const std::exception&) {
    }
    return Result::Unavailable;
}

bool DocumentParticipantManagerImpl::canSign(const DocumentParticipant::ID& participant) const
{
    const Document::State state = m_document.getState();
    const Lock lock(m_mutex);
    return canSignLocked(participant, state);
}

bool DocumentParticipantManagerImpl::canSignLocked(const DocumentParticipant::ID& participant,
                                                   Document::State state) const
{
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end() || !isSigner(*entry))
        return false;
    if (entry->status == DocumentParticipant::StatusWaiting ||
        entry->status == DocumentParticipant::StatusSent ||
        entry->status == DocumentParticipant::StatusUnsubscribed)
        return false;
    if (state != Document::StateSigning)
        return false;
    if (!m_data.signOrder)
        return true;
    return std::all_of(m_data.participants.cbegin(), entry, [](const DocumentParticipant& before) {
        return !isSigner(before) || before.status == DocumentParticipant::StatusSent;
    });
}

Result DocumentParticipantManagerImpl::changeSignOrder(bool signOrder)
{
    if (!isEditable())
        return Result::Unavailable;
    return m_document.changeWithRowAhead(
        [&](EventRecorder& recorder) { return recorder.storeDocumentEvent92(m_document.getID()); },
        [&] { (void)setSignOrder(signOrder); });
}

bool DocumentParticipantManagerImpl::hasSignOrder() const
{
    const Lock lock(m_mutex);
    return m_data.signOrder;
}

bool DocumentParticipantManagerImpl::canChangeSignOrder() const
{
    // isEditable() reads the document, which asks this manager for the
    // author: no lock of ours may be held around it.
    return isEditable();
}

Result DocumentParticipantManagerImpl::markAsRead(const DocumentParticipant::ID& participant)
{
    // Called with the mutex held: the entry that may read, or end().
    const auto unreadEntry = [this, &participant] {
        auto& participants = m_data.participants;
        const auto entry = findParticipant(participant, participants);
        if (entry == participants.end() || entry->status != DocumentParticipant::StatusUnread ||
            !isListRole(entry->role))
            return participants.end();
        return entry;
    };
    {
        // Nothing to read: no row is written for it.
        const Lock lock(m_mutex);
        if (unreadEntry() == m_data.participants.end())
            return Result::Failed;
    }
    // The read goes to the queue ahead of the raised status's save: a
    // process ended between the two would otherwise leave the status raised
    // here and the read never sent.
    RowsAhead rows(m_document.getID());
    if (!rows.storeRead())
        return Result::Failed;
    {
        const Lock lock(m_mutex);
        auto& participants = m_data.participants;
        const auto entry = unreadEntry();
        // Read meanwhile by another caller: its row is taken back.
        if (entry == participants.end())
            return Result::Failed;
        if (!isSigner(*entry)) {
            entry->status = DocumentParticipant::StatusWaiting;
        } else {
            const bool waitsForPrevious = m_data.signOrder && entry != participants.begin() &&
                                          std::prev(entry)->status != DocumentParticipant::StatusSent;
            entry->status =
                waitsForPrevious ? DocumentParticipant::StatusWaiting : DocumentParticipant::StatusSigning;
        }
    }
    m_document.setChanged(true);
    rows.handOn();
    broadcastParticipantChange(m_document.getID(), participant);
    return Result::Ok;
}

Color DocumentParticipantManagerImpl::generateColor()
{
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> draw(0, 32767);
    const double r1 = draw(engine);
    const double r2 = draw(engine);
    const double r3 = draw(engine);

    const double h = 6.0 * r1 / 32768.0;
    const double s = 0.4 + 0.6 * r2 / 32768.0;
    const double v = 1.0 - 0.4 * r3 / 32768.0;
    const int i = static_cast<int>(h);
    const double f = h - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));

    // (red, green, blue) by the sector of the hue.
    const std::array<double, 3> sectors[6] = {{v, t, p}, {q, v, p}, {p, v, t},
                                              {p, q, v}, {t, p, v}, {v, p, q}};
    const auto& [red, green, blue] = sectors[std::clamp(i, 0, 5)];
    const auto byte = [](double channel) {
        return static_cast<std::uint8_t>(static_cast<int>(channel * 255));
    };
    // Red within what the protocol carries: the colour reads back the same
    // on every device.
    Color color;
    color.red = byte(red);
    color.green = byte(green);
    color.blue = byte(blue);
    color.alpha = 255;
    return color.sendable();
}

bool DocumentParticipantManagerImpl::hasObservers() const
{
    const Lock lock(m_mutex);
    return !m_data.participants.empty() &&
           m_data.participants.back().role == DocumentParticipant::RoleObserver;
}

bool DocumentParticipantManagerImpl::hasSigners() const
{
    const Lock lock(m_mutex);
    return !m_data.participants.empty() && isSigner(m_data.participants.front());
}

Result DocumentParticipantManagerImpl::raiseStatus(const DocumentParticipant::ID& participant,
                                                   std::int32_t status)
{
    // Nothing to raise: no row is written for it.
    if (const Result would = raiseEntryStatus(participant, status, false); would != Result::Ok)
        return would;
    // The row goes ahead of the save, as for the other changes of a
    // participant: a process ended between the two would otherwise leave the
    // status raised here and never sent.
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantChanged, participant))
        return Result::Failed;
    const Result result = raiseParticipantCounter(participant, status);
    if (result != Result::Ok)
        return result;
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::raiseAuthorStatus(std::int32_t status)
{
    DocumentParticipant::ID author;
    {
        const Lock lock(m_mutex);
        if (m_data.author.status >= status)
            return Result::NoChange;
        author = m_data.author.id;
    }
    RowsAhead rows(m_document.getID());
    if (!rows.store(EventKind::ParticipantChanged, author))
        return Result::Failed;
    // Raised only while the author is the one the row names; a second
    // caller finds it raised (NoChange) and its row is taken back.
    Result result = Result::NoChange;
    {
        const Lock lock(m_mutex);
        if (m_data.author.id == author && m_data.author.status < status) {
            m_data.author.status = status;
            result = Result::Ok;
        }
    }
    if (result != Result::Ok)
        return result;
    m_document.setChanged(true);
    rows.handOn();
    return Result::Ok;
}

void DocumentParticipantManagerImpl::setData(const DocumentParticipantManagerData& value)
{
    const Lock lock(m_mutex);
    setData(DocumentParticipantManagerData(value));
}

void DocumentParticipantManagerImpl::setData(DocumentParticipantManagerData&& value)
{
    const Lock lock(m_mutex);
    Data::setData(std::move(value));
    sortParticipants(m_data.participants);
    m_observerCount = trailingObservers(m_data.participants);
}

Result DocumentParticipantManagerImpl::lookupContact(const DocumentParticipant::ID& participant,
                                                     ContactInfo& info)
{
    if (getContactInfo(participant, info) == Result::Ok)
        return Result::Ok;
    return getPublicInfo(participant, info);
}

// Kernel side.

DocumentParticipant DocumentParticipantManagerImpl::getAuthor() const
{
    const Lock lock(m_mutex);
    return m_data.author;
}

Result DocumentParticipantManagerImpl::setAuthor(const DocumentParticipant& author)
{
    const Lock lock(m_mutex);
    m_data.author.id = author.id;
    m_data.author.status = author.status;
    m_data.author.role = author.role;
    m_data.author.color = author.color;
    m_data.author.priority = -1;
    m_data.author.fields.clear();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::raiseCounter(std::int32_t status)
{
    const Lock lock(m_mutex);
    if (m_data.author.status >= status)
        return Result::NoChange;
    m_data.author.status = status;
    return Result::Ok;
}

bool DocumentParticipantManagerImpl::statusRises(std::int32_t current, std::int32_t status)
{
    const bool backToUnread =
        current == DocumentParticipant::StatusWaiting && status == DocumentParticipant::StatusUnread;
    return current < status || backToUnread;
}

Result DocumentParticipantManagerImpl::raiseParticipantCounter(const DocumentParticipant::ID& participant,
                                                               std::int32_t status)
{
    return raiseEntryStatus(participant, status, true);
}

Result DocumentParticipantManagerImpl::raiseEntryStatus(const DocumentParticipant::ID& participant,
                                                        std::int32_t status, bool apply)
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end())
        return Result::Failed;
    if (!statusRises(entry->status, status))
        return Result::NoChange;
    if (apply)
        entry->status = status;
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::getParticipant(const DocumentParticipant::ID& participant,
                                                      DocumentParticipant& record) const
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end())
        return Result::Failed;
    record = *entry;
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::replaceEntry(const DocumentParticipant& record, bool& becameObserver)
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(record.id, m_data.participants);
    if (entry == m_data.participants.end())
        return Result::Failed;
    becameObserver =
        entry->role != DocumentParticipant::RoleObserver && record.role == DocumentParticipant::RoleObserver;
    *entry = record;
    sortParticipants(m_data.participants);
    m_observerCount = trailingObservers(m_data.participants);
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::takeOut(const DocumentParticipant::ID& participant)
{
    const Lock lock(m_mutex);
    const auto entry = findParticipant(participant, m_data.participants);
    if (entry == m_data.participants.end())
        return Result::Failed;
    m_data.participants.erase(entry);
    m_observerCount = trailingObservers(m_data.participants);
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::updateParticipant(const DocumentParticipant& record,
                                                         std::vector<Object::ID>* fieldsReleased)
{
    bool becameObserver = false;
    const Result result = replaceEntry(record, becameObserver);
    if (result != Result::Ok)
        return result;
    // Server data, with the record mutex released: the observer's fields
    // pass to nobody whatever the user may edit, and leave no undo step.
    if (becameObserver) {
        if (const auto store = storeOf(m_document)) {
            std::vector<Object::ID> released =
                store->changeOwner(record.id, DocumentParticipant::noParticipant());
            if (fieldsReleased)
                *fieldsReleased = std::move(released);
        }
    }
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::removeParticipant(const DocumentParticipant::ID& participant,
                                                         std::vector<Object::ID>* fieldsRemoved,
                                                         const std::set<Object::ID>& kept)
{
    const Result result = takeOut(participant);
    if (result != Result::Ok)
        return result;
    // Server data, as for updateParticipant(): the fields go whatever the
    // user may edit, and leave no undo step.
    if (const auto store = storeOf(m_document)) {
        std::vector<Object::ID> removed = store->removeAnnotationsOf(participant, kept);
        if (fieldsRemoved)
            *fieldsRemoved = std::move(removed);
    }
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::removeParticipantAt(std::int32_t index)
{
    DocumentParticipant::ID removed;
    const Result result = takeOutAt(index, removed);
    if (result != Result::Ok)
        return result;
    if (const auto store = storeOf(m_document))
        (void)store->removeAnnotationsOf(removed);
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::takeOutAt(std::int32_t index, DocumentParticipant::ID& removed)
{
    const Lock lock(m_mutex);
    if (index < 0 || index >= countOf(m_data.participants))
        return Result::Invalid;
    removed = m_data.participants[static_cast<std::size_t>(index)].id;
    m_data.participants.erase(m_data.participants.begin() + index);
    m_observerCount = trailingObservers(m_data.participants);
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::insertParticipant(const DocumentParticipant& record,
                                                         std::int32_t index,
                                                         std::vector<DocumentParticipant::ID>* renumbered)
{
    const Lock lock(m_mutex);
    std::vector<DocumentParticipant::ID> others;
    const Result result = insertInto(m_data.participants, record, index, m_data.author.id, others);
    m_observerCount = trailingObservers(m_data.participants);
    if (renumbered)
        *renumbered = std::move(others);
    return result;
}

Result DocumentParticipantManagerImpl::addParticipant(const DocumentParticipant& record,
                                                      std::vector<DocumentParticipant::ID>* renumbered)
{
    const Lock lock(m_mutex);
    auto& participants = m_data.participants;
    if (record.priority < 0)
        return insertParticipant(record, countOf(participants), renumbered);
    // The server's record keeps the server's rank: placed by its priority,
    // after those of its role it ties with (the server ranks them in order
    // of invitation).
    if (record.id == m_data.author.id || !isListRole(record.role))
        return Result::NotReady;
    if (findParticipant(record.id, participants) != participants.end())
        return Result::NoChange;
    const auto place =
        std::find_if(participants.begin(), participants.end(), [&record](const DocumentParticipant& entry) {
            return entry.role < record.role ||
                   (entry.role == record.role && entry.priority > record.priority);
        });
    participants.insert(place, record);
    m_observerCount = trailingObservers(participants);
    if (renumbered)
        renumbered->clear();
    return Result::Ok;
}

Result DocumentParticipantManagerImpl::moveParticipantEntry(std::int32_t from, std::int32_t to,
                                                            std::vector<DocumentParticipant::ID>* renumbered)
{
    const Lock lock(m_mutex);
    std::vector<DocumentParticipant::ID> others;
    const Result result = moveWithin(m_data.participants, from, to, others);
    m_observerCount = trailingObservers(m_data.participants);
    if (renumbered)
        *renumbered = std::move(others);
    return result;
}

Result DocumentParticipantManagerImpl::setSignOrder(bool signOrder)
{
    const Lock lock(m_mutex);
    m_data.signOrder = signOrder;
    return Result::Ok;
}

} // namespace CQ
