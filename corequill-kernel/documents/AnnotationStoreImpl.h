#pragma once

#include "documents/AnnotationStore.h"
#include "documents/AnnotationStoreData.h"
#include "documents/UndoableImpl.h"
#include "foundation/Data.h"
#include "storage/DocumentsStorage.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace CQ {

class AnnotationImpl;
class DocumentImpl;

/// A document's annotation store: the page map of fields (its record), the
/// page count of the document's PDF, the first-page-changed flag, and the
/// document's undo history (the UndoableImpl base, limit 65,536 groups).
/// Made by the document's content for the same document and owned by it;
/// the back reference to the document is non-owning (the document outlives
/// its store: the store is only handed out by pointers that share the
/// document's ownership, see DocumentImpl).
///
/// Locking: the record mutex (the Data holder's, recursive) guards the page
/// map, the page count and the flag. It is a record mutex of the lock order
/// in DocumentManagerImpl.h and the one that may nest another: a field's
/// mutex is taken inside it (store, then field; never the other way). While
/// it is held nothing else of the model is locked or called: no history
/// lock, no marking the document changed, no recording, no broadcast.
///
/// The undoable placement and removal run one closure (add, replay): it
/// changes the page map and the first-page flag under the record mutex,
/// releases it, then marks the document changed (which writes it), records
/// FieldChanged or FieldRemoved and broadcasts FieldAdded or FieldRemoved, so a save that waits for the
/// record mutex never waits for a change that waits for the save. replaceOwner collects the fields under the
/// record mutex and runs the group after releasing it, under the history lock only. isFirstPageChanged asks
/// the history outside the record mutex.
///
/// Replacing the whole page map through the holder's setters records no
/// step and raises no event; it is how a loaded or cloned document gets its
/// fields.
class AnnotationStoreImpl : public AnnotationStore, public UndoableImpl, public Data<AnnotationStoreData>
{
public:
    /// An empty store of `document` with page count 0 and the flag clear.
    explicit AnnotationStoreImpl(DocumentImpl& document);
    ~AnnotationStoreImpl() override;

    AnnotationStoreImpl(const AnnotationStoreImpl&) = delete;
    AnnotationStoreImpl& operator=(const AnnotationStoreImpl&) = delete;

    // AnnotationStore.

    [[nodiscard]] bool isEditable() const override;
    [[nodiscard]] bool canCurrentUserFill() const override;
    [[nodiscard]] std::vector<Object::ID> getPlaceholderIDsForUser(const DocumentParticipant::ID& user,
                                                                   bool includeUnassigned) const override;
    [[nodiscard]] std::vector<Object::ID>
    getAnnotationIDsForUser(const DocumentParticipant::ID& user) const override;
    [[nodiscard]] std::vector<std::shared_ptr<Annotation>>
    getPlaceholdersForUser(const DocumentParticipant::ID& user, bool includeUnassigned) const override;
    [[nodiscard]] std::vector<std::shared_ptr<Annotation>>
    getAnnotationsForUser(const DocumentParticipant::ID& user) const override;
    [[nodiscard]] Result replaceOwner(const DocumentParticipant::ID& from,
                                      const DocumentParticipant::ID& to) override;
    [[nodiscard]] Result getAnnotationIDsOnPage(std::uint32_t page,
                                                std::vector<Object::ID>& ids) const override;
    [[nodiscard]] Result getAnnotationPage(const Object::ID& id, std::uint32_t& page) const override;
    [[nodiscard]] Result getAnnotation(const Object::ID& id,
                                       std::shared_ptr<Annotation>& annotation) const override;
    [[nodiscard]] Result createAnnotation(int kind, std::uint32_t page, Object::ID& id) override;
    [[nodiscard]] Result createAnnotation(int kind, std::uint32_t page, const DocumentParticipant::ID& owner,
                                          const Rect& rect, Object::ID& id) override;
    [[nodiscard]] Result deleteAnnotation(const Object::ID& id) override;

    // Inside the document model, the event pump and the storage.

    /// The fill rule for the participant (kind 1, `userID`): in a draft (raw
    /// state word 0) the author while the document is editable; while
    /// signing (word 1) a listed signer who has not signed yet; else false.
    [[nodiscard]] bool mayUserFill(std::int64_t userID) const;

    /// Places `field` on `page` as an undoable step (its forward run marks,
    /// records FieldChanged and broadcasts FieldAdded with the flag set): Invalid (6) for a
    /// page not below the page count, Unavailable (4) when not editable, Ok.
    [[nodiscard]] Result addAnnotationToPageUndoableImpl(std::uint32_t page,
                                                         const std::shared_ptr<AnnotationImpl>& field);
    /// Removes the field as an undoable step run with `replay` (records FieldRemoved,
    /// broadcasts FieldRemoved with the flag = !replay): Unavailable (4), Failed (3)
    /// when no page holds it, Ok.
    [[nodiscard]] Result removeAnnotationUndoableImpl(const Object::ID& id, bool replay);
    /// Server data: places `field` without step or event and marks the
    /// document changed (after releasing the mutex), whatever the local
    /// editing permission. Invalid (6) or Ok.
    [[nodiscard]] Result addAnnotationToPage(std::uint32_t page,
                                             const std::shared_ptr<AnnotationImpl>& field);
    /// Server data: removes the field without step or event and marks the
    /// document changed, whatever the local editing permission. Failed (3)
    /// or Ok.
    [[nodiscard]] Result removeAnnotation(const Object::ID& id);
    /// Server data: takes every field `owner` owns, but those in `kept`, out
    /// of the store without step or event, whatever the local editing
    /// permission, and marks the document changed when one went. The fields
    /// taken out, by page.
    [[nodiscard]] std::vector<Object::ID> removeAnnotationsOf(const DocumentParticipant::ID& owner,
                                                              const std::set<Object::ID>& kept = {});
    /// Server data: gives every field `from` owns to `to`, values kept,
    /// without step or event, whatever the local editing permission, and
    /// marks the document changed when one changed. The fields given, by
    /// page.
    [[nodiscard]] std::vector<Object::ID> changeOwner(const DocumentParticipant::ID& from,
                                                      const DocumentParticipant::ID& to);
    /// The field as its implementation: Ok, or Failed (3).
    [[nodiscard]] Result getAnnotation(const Object::ID& id,
                                       std::shared_ptr<AnnotationImpl>& annotation) const;
    /// The first image field (signature, initials, free paint) showing the
    /// file `fileID`: Ok, or Failed (3).
    [[nodiscard]] Result getAnnotationByFileID(const Object::ID& fileID,
                                               std::shared_ptr<AnnotationImpl>& annotation) const;
    /// The image file of every image field, one per field (zero for a field
    /// without an image), in no particular order.
    [[nodiscard]] std::vector<Object::ID> getAnnotationFileIDs() const;
    /// True when the first page's fields changed since the last reset: the
    /// flag, or page 0 holds a field while the history can undo (which then
    /// sets the flag).
    [[nodiscard]] bool isFirstPageChanged();
    void resetFirstPageChanged();

    /// The page count, under the record mutex. Fields may be placed only on
    /// pages below it.
    void setPageCount(std::uint32_t pageCount);
    [[nodiscard]] std::uint32_t getPageCount() const;

    /// Copies of every field's record by page, for saving: taken under the
    /// record mutex, each field's record under its own mutex inside it.
    [[nodiscard]] DocumentsStorage::AnnotationPages pageRecords() const;

    /// Rebuilds the page map from stored records: one field per record from
    /// AnnotationImpl::createByType with the record's identifier and kind,
    /// its record set through its holder (no step, no event), then the map
    /// installed as a whole through the holder's setter. The document must
    /// already be owned by a std::shared_ptr. Throws std::runtime_error
    /// "Unknown annotation type" for a kind outside 1 to 6, with the store
    /// unchanged.
    void installPageRecords(const DocumentsStorage::AnnotationPages& pages);

protected:
    /// The document whose content owns the store.
    [[nodiscard]] DocumentImpl& document() const noexcept { return m_document; }

private:
    /// The step closure shared by placement and removal.
    void applyPlacement(std::uint32_t page, const std::shared_ptr<AnnotationImpl>& field, bool add,
                        bool replay);
    /// The page and field stored under `id`, taken under the record mutex:
    /// true when found, else the outputs are left as they were.
    [[nodiscard]] bool locate(const Object::ID& id, std::uint32_t& page,
                              std::shared_ptr<AnnotationImpl>& field) const;
    /// The fields passing `test`, grouped by page and sorted within each
    /// page; taken under the record mutex.
    template <class Test>
    [[nodiscard]] std::vector<std::shared_ptr<AnnotationImpl>> collect(Test test) const;
    [[nodiscard]] std::vector<std::shared_ptr<AnnotationImpl>>
    placeholders(const DocumentParticipant::ID& user, bool includeUnassigned) const;

    DocumentImpl& m_document;
    /// Guarded by the record mutex.
    std::uint32_t m_pageCount = 0;
    bool m_firstPageChanged = false;
};

} // namespace CQ
