/*
 * Keeps one document's fields by page and carries that document's undo history. Changes made by
 * the user (create, delete, replace owner) check isEditable() and then become history steps; a
 * placement or removal step ends in applyPlacement(), which edits the map, queues the event row,
 * marks the document changed and broadcasts. A second group of methods edits the map or the
 * records directly, with no step and no event. The history lock comes first, then the store's
 * record mutex, then a field's, so the record mutex is released before a step is added or the
 * document is marked changed. Placing is checked against the count last given to setPageCount().
 */
#include "documents/AnnotationStoreImpl.h"

#include "documents/AnnotationImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "records/DocumentEvents.h"
#include "records/FieldEmptiness.h"
#include "session/SessionImpl.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace CQ {

namespace {

using Record = Data<AnnotationStoreData>;
using Lock = std::lock_guard<std::recursive_mutex>;
using Fields = std::vector<std::shared_ptr<AnnotationImpl>>;

// Both constants are used for the broadcast only. The queued row of a placement is
// EventKind::FieldChanged, so other devices hear of a new field as a changed one while local
// listeners get a kind of its own.
constexpr int FieldPlaced = 83;
constexpr int FieldRemoved = 85;

using Model::broadcast;
using Model::signedInUser;

// The order of fields within a page: y, x, height, width, ascending.
bool placedBefore(const Rect& a, const Rect& b) noexcept
{
    // A later member counts only when the earlier ones are equal: (y 10, x 50) comes before (y 10,
    // x 80), and both come before (y 20, x 0). Height is compared before width.
    return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
}

} // namespace

// Keeps a plain reference to the document, not shared ownership, so the store must not be used
// once the document has gone.
AnnotationStoreImpl::AnnotationStoreImpl(DocumentImpl& document)
    : UndoableImpl(UndoableImpl::DefaultLimit)
    , m_document(document)
{}

AnnotationStoreImpl::~AnnotationStoreImpl() = default;

// Relies on the numeric order of the plain states: everything up to and including completed
// passes, anything above is refused. The document's own check for the signed-in user must pass as
// well.
bool AnnotationStoreImpl::isEditable() const
{
    return Document::plainState(m_document.getState()) <= Document::StateCompleted &&
           m_document.isEditableByMe();
}

// Decides by state: in a draft only the author who may edit can fill; while signing, only a
// participant who is a signer and whose status is still below StatusSent; in any other state
// nobody. A user who is not among the participants is refused. AnnotationImpl::isMine() asks this
// too before it looks at the field's owner.
bool AnnotationStoreImpl::mayUserFill(std::int64_t userID) const
{
    const DocumentParticipant::ID user = DocumentParticipant::ID::fromUser(userID);
    const Document::State state = m_document.getState();
    if (state == Document::StateDraft)
        return m_document.isAuthorAndEditable(user);
    if (state != Document::StateSigning)
        return false;
    const auto participants = m_document.getParticipantManagerImpl();
    DocumentParticipant record;
    if (!participants || participants->getParticipant(user, record) != Result::Ok)
        return false;
    return record.role == DocumentParticipant::RoleSigner && record.status < DocumentParticipant::StatusSent;
}

bool AnnotationStoreImpl::canCurrentUserFill() const
{
    std::int64_t userID = 0;
    // The order matters: `userID` is filled by the first call and means nothing to the second
    // unless that returned Ok.
    return signedInUser(userID) == Result::Ok && mayUserFill(userID);
}

// Returns the fields whose record passes `test`, pages ascending and sorted within each page.
// `test` runs with the store's mutex held, so it must look only at the record it is given and must
// not take the history lock.
template <class Test>
std::vector<std::shared_ptr<AnnotationImpl>> AnnotationStoreImpl::collect(Test test) const
{
    Fields result;
    const Lock lock(Record::m_mutex);
    // First page to last: the page map keeps no order of its own.
    std::vector<const AnnotationStoreData::value_type*> pages;
    pages.reserve(m_data.size());
    // Pointers to the map's entries avoid copying whole pages; they stay valid because the lock is
    // held until the result is built.
    for (const auto& entry : m_data)
        pages.push_back(&entry);
    std::sort(pages.begin(), pages.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : pages) {
        Fields page;
        std::vector<Rect> rects;
        for (const auto& fieldEntry : entry->second) {
            const std::shared_ptr<AnnotationImpl>& field = fieldEntry.second;
            if (!field)
                continue;
            // One copy of the record under the field's mutex, inside the
            // store's: owner, rectangle and value are read together.
            const AnnotationData record = field->data();
            if (!test(record))
                continue;
            // `rects` and `page` are parallel lists, so a position found in one is used in both.
            // With y values 10 and 30 already there, a field at y 20 gets index 1 in each. The
            // rectangle is the copy taken above, so a field moved meanwhile by another thread
            // cannot upset the order.
            const auto at = std::lower_bound(rects.begin(), rects.end(), record.rect, placedBefore);
            page.insert(page.begin() + std::distance(rects.begin(), at), field);
            rects.insert(at, record.rect);
        }
        result.insert(result.end(), page.begin(), page.end());
    }
    return result;
}

// A placeholder is a field that isEmptyField() finds empty and that belongs to `user`. With
// `includeUnassigned`, empty fields without an owner count as well.
std::vector<std::shared_ptr<AnnotationImpl>>
AnnotationStoreImpl::placeholders(const DocumentParticipant::ID& user, bool includeUnassigned) const
{
    return collect([&user, includeUnassigned](const AnnotationData& record) {
        const bool owned = record.owner == user || (includeUnassigned && record.owner.isNone());
        return owned && isEmptyField(record);
    });
}

std::vector<Object::ID> AnnotationStoreImpl::getPlaceholderIDsForUser(const DocumentParticipant::ID& user,
                                                                      bool includeUnassigned) const
{
    std::vector<Object::ID> ids;
    for (const auto& field : placeholders(user, includeUnassigned))
        ids.push_back(field->getID());
    return ids;
}

std::vector<Object::ID>
AnnotationStoreImpl::getAnnotationIDsForUser(const DocumentParticipant::ID& user) const
{
    std::vector<Object::ID> ids;
    for (const auto& field : collect([&user](const AnnotationData& record) { return record.owner == user; }))
        ids.push_back(field->getID());
    return ids;
}

std::vector<std::shared_ptr<Annotation>>
AnnotationStoreImpl::getPlaceholdersForUser(const DocumentParticipant::ID& user, bool includeUnassigned) const
{
    const Fields fields = placeholders(user, includeUnassigned);
    return std::vector<std::shared_ptr<Annotation>>(fields.begin(), fields.end());
}

std::vector<std::shared_ptr<Annotation>>
AnnotationStoreImpl::getAnnotationsForUser(const DocumentParticipant::ID& user) const
{
    const Fields fields = collect([&user](const AnnotationData& record) { return record.owner == user; });
    return std::vector<std::shared_ptr<Annotation>>(fields.begin(), fields.end());
}

// Each setOwner() makes its own step and empties the field if `to` is not the signed-in user, and
// the group lets one undo take all of it back. The single results are dropped, so Ok says that
// fields of `from` were found, not that each one changed.
Result AnnotationStoreImpl::replaceOwner(const DocumentParticipant::ID& from,
                                         const DocumentParticipant::ID& to)
{
    if (!isEditable())
        return Result::Unavailable;
    // Collected under the record mutex, then given away with it released:
    // setOwner's steps take the history lock, which comes before it.
    const Fields fields = collect([&from](const AnnotationData& record) { return record.owner == from; });
    if (fields.empty())
        return Result::Failed;
    // Under the history lock, so no other thread's step joins the group.
    runGroup([&] {
        for (const auto& field : fields)
            (void)field->setOwner(to, true);
    });
    return Result::Ok;
}

Result AnnotationStoreImpl::getAnnotationIDsOnPage(std::uint32_t page, std::vector<Object::ID>& ids) const
{
    // The count and the map are read under one lock. `ids` is left as it was for an invalid page,
    // and comes back empty with Ok for a valid page on which nothing was ever placed.
    const Lock lock(Record::m_mutex);
    if (page >= m_pageCount)
        return Result::Invalid;
    ids.clear();
    const auto entry = m_data.find(page);
    if (entry != m_data.end()) {
        for (const auto& field : entry->second)
            ids.push_back(field.first);
    }
    return Result::Ok;
}

// Searches page by page, since a field's record does not carry its page. `page` and `field` are
// written only when the field is found. The field returned may be removed by another thread once
// the lock is released; a caller that needs the answer to hold must have the history lock, as
// removeAnnotationUndoableImpl() does.
bool AnnotationStoreImpl::locate(const Object::ID& id, std::uint32_t& page,
                                 std::shared_ptr<AnnotationImpl>& field) const
{
    const Lock lock(Record::m_mutex);
    for (const auto& entry : m_data) {
        const auto found = entry.second.find(id);
        if (found != entry.second.end()) {
            page = entry.first;
            field = found->second;
            return true;
        }
    }
    return false;
}

Result AnnotationStoreImpl::getAnnotationPage(const Object::ID& id, std::uint32_t& page) const
{
    std::shared_ptr<AnnotationImpl> field;
    return locate(id, page, field) ? Result::Ok : Result::Failed;
}

Result AnnotationStoreImpl::getAnnotation(const Object::ID& id,
                                          std::shared_ptr<AnnotationImpl>& annotation) const
{
    std::uint32_t page = 0;
    return locate(id, page, annotation) ? Result::Ok : Result::Failed;
}

Result AnnotationStoreImpl::getAnnotation(const Object::ID& id, std::shared_ptr<Annotation>& annotation) const
{
    // A shared_ptr<Annotation>& cannot be bound to a shared_ptr<AnnotationImpl>&, so the lookup
    // fills a local one that is converted on success. On failure `annotation` keeps its old value.
    std::shared_ptr<AnnotationImpl> field;
    const Result result = getAnnotation(id, field);
    if (result == Result::Ok)
        annotation = field;
    return result;
}

// The plain form places a field with no owner and a zero rectangle.
Result AnnotationStoreImpl::createAnnotation(int kind, std::uint32_t page, Object::ID& id)
{
    return createAnnotation(kind, page, DocumentParticipant::noParticipant(), Rect{}, id);
}

Result AnnotationStoreImpl::createAnnotation(int kind, std::uint32_t page,
                                             const DocumentParticipant::ID& owner, const Rect& rect,
                                             Object::ID& id)
{
    if (page >= getPageCount() || !AnnotationData::isKnownType(kind))
        return Result::Invalid;
    if (!isEditable())
        return Result::Unavailable;
    // lock() gives an empty pointer when no shared owner is left, where shared_from_this() would
    // throw.
    const std::shared_ptr<DocumentImpl> document = m_document.weak_from_this().lock();
    if (!document)
        return Result::Unavailable;
    const Object::ID newID = Object::ID::generate();
    const auto field = AnnotationImpl::createByType(newID, kind, document);
    // Owner and rectangle go in through setData(), which records no step. The placement is
    // therefore the only step, and one undo removes the whole field instead of first taking back
    // its rectangle.
    AnnotationData record = field->data();
    record.owner = owner;
    record.rect = rect;
    field->setData(std::move(record));
    // Written before the placement, which repeats the page and editable checks and may still
    // refuse. Callers must go by the result, not by `id`.
    id = newID;
    return addAnnotationToPageUndoableImpl(page, field);
}

Result AnnotationStoreImpl::deleteAnnotation(const Object::ID& id)
{
    return removeAnnotationUndoableImpl(id, false);
}

// The one place where placement and removal steps act, in both directions: undoing a placement is
// a removal and the reverse. `replay` only clears the broadcast's flag; the row and the save
// happen either way.
void AnnotationStoreImpl::applyPlacement(std::uint32_t page, const std::shared_ptr<AnnotationImpl>& field,
                                         bool add, bool replay)
{
    const Document::ID documentID = m_document.getID();
    const Object::ID fieldID = field->getID();
    std::int64_t userID = 0;
    (void)signedInUser(userID);
    {
        const Lock lock(Record::m_mutex);
        // Adding creates the page's entry when needed. Removing looks it up with find() so that no
        // empty entry is made for a page that never had one, but an entry emptied here stays in
        // the map.
        if (add)
            m_data[page].emplace(fieldID, field);
        else if (const auto entry = m_data.find(page); entry != m_data.end())
            entry->second.erase(fieldID);
        if (page == 0)
            m_firstPageChanged = true;
    }
    // The field's row goes to the queue before the write that marking
    // starts (which takes the record mutexes itself), claimed until handed
    // on after it: a process ended between the write and a later row kept
    // the change here, never sent. A queue that refuses the row now hears
    // of the change after the write, as before, and that tells the failure.
    const auto recorder = eventRecorder();
    const StoredEvent row = recorder->storeAnnotationEvent(
        add ? EventKind::FieldChanged : EventKind::FieldRemoved, documentID, fieldID);
    m_document.setChanged(true);
    if (row.rowID > 0)
        recorder->queueStoredEvent(row);
    else if (add)
        recorder->queueAnnotationEvent84(documentID, fieldID);
    else
        recorder->queueAnnotationEvent85(documentID, fieldID);
    broadcast(DocumentAnnotationEventImpl({0, add ? FieldPlaced : FieldRemoved}, documentID, fieldID,
                                          DocumentParticipant::ID::fromUser(userID), !replay));
}

// Redo puts back the very object that was placed, with whatever its record holds by then, because
// both closures share it.
Result AnnotationStoreImpl::addAnnotationToPageUndoableImpl(std::uint32_t page,
                                                            const std::shared_ptr<AnnotationImpl>& field)
{
    if (page >= getPageCount())
        return Result::Invalid;
    if (!isEditable())
        return Result::Unavailable;
    if (!field)
        return Result::Invalid;
    // The closures hold the field, never the store: the store owns the
    // history that owns them.
    addStep([this, page, field](bool replay) { applyPlacement(page, field, true, replay); },
            [this, page, field](bool replay) { applyPlacement(page, field, false, replay); }, false);
    return Result::Ok;
}

// Failed stands until the step has been added, so a field that no page holds leaves that result.
// Undo returns the same object to the page it was taken from, which is why the page is captured
// with it.
Result AnnotationStoreImpl::removeAnnotationUndoableImpl(const Object::ID& id, bool replay)
{
    if (!isEditable())
        return Result::Unavailable;
    Result result = Result::Failed;
    // The lookup and the step under one hold of the history lock, so a
    // concurrent removal (or the undo of the placement) cannot find the same
    // field in between. The record mutex is released before the step: the
    // history lock comes first.
    runGroup([&] {
        std::uint32_t page = 0;
        std::shared_ptr<AnnotationImpl> field;
        if (!locate(id, page, field) || !field)
            return;
        addStep([this, page, field](bool again) { applyPlacement(page, field, false, again); },
                [this, page, field](bool again) { applyPlacement(page, field, true, again); }, replay);
        result = Result::Ok;
    });
    return result;
}

// Places a field without a step or an event. If the page already holds the identifier, emplace()
// keeps the field that is there, and the document is marked changed all the same.
Result AnnotationStoreImpl::addAnnotationToPage(std::uint32_t page,
                                                const std::shared_ptr<AnnotationImpl>& field)
{
    if (!field)
        return Result::Invalid;
    {
        const Lock lock(Record::m_mutex);
        if (page >= m_pageCount)
            return Result::Invalid;
        m_data[page].emplace(field->getID(), field);
        if (page == 0)
            m_firstPageChanged = true;
    }
    m_document.setChanged(true);
    return Result::Ok;
}

Result AnnotationStoreImpl::removeAnnotation(const Object::ID& id)
{
    {
        const Lock lock(Record::m_mutex);
        bool found = false;
        for (auto& entry : m_data) {
            if (entry.second.erase(id) != 0) {
                found = true;
                if (entry.first == 0)
                    m_firstPageChanged = true;
                // An identifier occurs at most once in the store, so the search can stop at the
                // first hit.
                break;
            }
        }
        if (!found)
            return Result::Failed;
    }
    m_document.setChanged(true);
    return Result::Ok;
}

// Removes every field of `owner` except those named in `kept`, in one pass under the lock, and
// returns the identifiers removed. The document is marked changed once, after the lock is
// released, and not at all if nothing went.
std::vector<Object::ID> AnnotationStoreImpl::removeAnnotationsOf(const DocumentParticipant::ID& owner,
                                                                 const std::set<Object::ID>& kept)
{
    std::vector<Object::ID> removed;
    {
        const Lock lock(Record::m_mutex);
        for (auto& [page, fields] : m_data) {
            for (auto field = fields.begin(); field != fields.end();) {
                if (field->second && field->second->getOwner() == owner && kept.count(field->first) == 0) {
                    removed.push_back(field->first);
                    // erase() returns the next element; advancing the old iterator after it would
                    // be undefined behaviour.
                    field = fields.erase(field);
                    if (page == 0)
                        m_firstPageChanged = true;
                } else {
                    ++field;
                }
            }
        }
    }
    if (!removed.empty())
        m_document.setChanged(true);
    return removed;
}

// Changes only the owner in each record: unlike replaceOwner(), it leaves the fields' values in
// place and cannot be undone. The returned identifiers are in no particular order.
std::vector<Object::ID> AnnotationStoreImpl::changeOwner(const DocumentParticipant::ID& from,
                                                         const DocumentParticipant::ID& to)
{
    std::vector<Object::ID> changed;
    {
        const Lock lock(Record::m_mutex);
        for (const auto& entry : m_data) {
            for (const auto& [fieldID, field] : entry.second) {
                if (!field)
                    continue;
                AnnotationData record = field->data();
                if (record.owner != from)
                    continue;
                record.owner = to;
                field->setData(std::move(record));
                changed.push_back(fieldID);
            }
        }
    }
    if (!changed.empty())
        m_document.setChanged(true);
    return changed;
}

Result AnnotationStoreImpl::getAnnotationByFileID(const Object::ID& fileID,
                                                  std::shared_ptr<AnnotationImpl>& annotation) const
{
    const Lock lock(Record::m_mutex);
    for (const auto& entry : m_data) {
        for (const auto& field : entry.second) {
            if (!field.second)
                continue;
            const AnnotationData record = field.second->data();
            // The kind is checked first, so a field of a kind without images can never match
            // through its unused file identifier.
            if (AnnotationData::hasImage(record.type) && record.fileID == fileID) {
                annotation = field.second;
                return Result::Ok;
            }
        }
    }
    return Result::Failed;
}

// Holds one entry for each field of an image kind, so a field with no image yet adds a zero
// identifier, and an identifier shared by two fields appears twice.
std::vector<Object::ID> AnnotationStoreImpl::getAnnotationFileIDs() const
{
    std::vector<Object::ID> ids;
    const Lock lock(Record::m_mutex);
    for (const auto& entry : m_data) {
        for (const auto& field : entry.second) {
            if (!field.second)
                continue;
            const AnnotationData record = field.second->data();
            if (AnnotationData::hasImage(record.type))
                ids.push_back(record.fileID);
        }
    }
    return ids;
}

// Not a plain query: a true answer is remembered until resetFirstPageChanged(). Moving or filling
// a field goes through the field itself and does not set the flag, so a first page that holds
// fields also counts as changed while anything can be undone. That errs towards true: a step on
// page 3 is enough if page 0 holds a field.
bool AnnotationStoreImpl::isFirstPageChanged()
{
    bool firstPageHoldsFields = false;
    {
        const Lock lock(Record::m_mutex);
        if (m_firstPageChanged)
            return true;
        const auto first = m_data.find(0);
        firstPageHoldsFields = first != m_data.end() && !first->second.empty();
    }
    // The history's lock comes before the record mutex: asked with it
    // released.
    if (!firstPageHoldsFields || !canUndo())
        return false;
    const Lock lock(Record::m_mutex);
    m_firstPageChanged = true;
    return true;
}

void AnnotationStoreImpl::resetFirstPageChanged()
{
    const Lock lock(Record::m_mutex);
    m_firstPageChanged = false;
}

// Sets the bound for later placements only; fields already on pages at or beyond the new count
// stay in the map.
void AnnotationStoreImpl::setPageCount(std::uint32_t pageCount)
{
    std::lock_guard<std::recursive_mutex> lock(Record::m_mutex);
    m_pageCount = pageCount;
}

std::uint32_t AnnotationStoreImpl::getPageCount() const
{
    std::lock_guard<std::recursive_mutex> lock(Record::m_mutex);
    return m_pageCount;
}

// Copies the records for saving. The store's mutex is held throughout and each field's is taken
// briefly inside it, so no field can be added or removed halfway through.
DocumentsStorage::AnnotationPages AnnotationStoreImpl::pageRecords() const
{
    DocumentsStorage::AnnotationPages pages;
    std::lock_guard<std::recursive_mutex> lock(Record::m_mutex);
    for (const auto& [pageIndex, fields] : m_data) {
        // A page left without fields is not written: loading could not bring
        // it back, and a reloaded document must equal the saved one.
        if (fields.empty())
            continue;
        DocumentsStorage::AnnotationPage& page = pages[pageIndex];
        for (const auto& [fieldID, field] : fields) {
            if (field)
                page.emplace(fieldID, field->data());
        }
    }
    return pages;
}

// Replaces the whole map with fields made from stored records, without steps, events or marking
// the document changed. shared_from_this() throws unless a shared_ptr already owns the document,
// so this cannot be called from the document's constructor.
void AnnotationStoreImpl::installPageRecords(const DocumentsStorage::AnnotationPages& pages)
{
    // Built whole before anything is installed, so an unknown kind leaves
    // the store as it was; no lock is held while the fields are made.
    const std::shared_ptr<DocumentImpl> document = m_document.shared_from_this();
    AnnotationStoreData map;
    for (const auto& [pageIndex, records] : pages) {
        AnnotationPageData& page = map[pageIndex];
        for (const auto& [fieldID, record] : records) {
            auto field = AnnotationImpl::createByType(fieldID, record.type, document);
            AnnotationData copy(record);
            // The map key wins over the identifier inside the record, so the field, its record and
            // its place in the map agree.
            copy.id = fieldID;
            field->setData(std::move(copy));
            page.emplace(fieldID, std::move(field));
        }
    }
    setData(std::move(map));
}

} // namespace CQ
