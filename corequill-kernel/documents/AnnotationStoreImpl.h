#pragma once

#include "documents/AnnotationStore.h"
#include "documents/AnnotationStoreData.h"
#include "documents/UndoableImpl.h"
#include "foundation/Data.h"
#include "storage/DocumentsStorage.h"

#include <cstdint>

namespace CQ {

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
    DocumentImpl& m_document;
    /// Guarded by the record mutex.
    std::uint32_t m_pageCount = 0;
    bool m_firstPageChanged = false;
};

} // namespace CQ
