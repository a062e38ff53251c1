#pragma once

#include "foundation/Object.h"
#include "foundation/Result.h"

#include <memory>
#include <vector>

namespace CQ {

class DocumentImpl;

/// Gathers the document writes of one thread into one transaction. While a
/// batch is open on a thread, DocumentManagerImpl::markDirty() called on
/// that thread (directly, or through DocumentImpl::setChanged(true) of a
/// kernel-side setter) keeps the document here, once, in first-marked
/// order, and answers Ok without writing: the checks markDirty makes before
/// writing (ready, not removed, signed in, cache generation) are made then.
/// flush() writes every kept document in one storage transaction
/// (DocumentCache::storeAll), each under its own write lock, taken in
/// ascending identifier order; a document removed meanwhile is skipped. A
/// document that could not be written keeps its changed flag set, so a
/// later save writes it.
///
/// Only one batch per thread; batches do not nest (a second one on the same
/// thread is a pass-through). Other threads write as usual. A document kept
/// here that the cache does not hold yet (the server's copy of a new
/// document) is found with find() until the flush puts it in the cache.
///
/// Lock order: a batch is opened and flushed with no model lock held.
/// Never throws out of flush() or the destructor.
class DocumentWriteBatch
{
public:
    /// Opens the batch on the calling thread.
    DocumentWriteBatch();
    /// flush(), then closes the batch.
    ~DocumentWriteBatch();
    DocumentWriteBatch(const DocumentWriteBatch&) = delete;
    DocumentWriteBatch& operator=(const DocumentWriteBatch&) = delete;

    /// Writes the kept documents and forgets them: Ok, or the first
    /// failure (the others are still written).
    Result flush() noexcept;
    /// The kept document `id` that has not been removed since, or empty.
    [[nodiscard]] std::shared_ptr<DocumentImpl> find(const Object::ID& id) const;
    /// How many documents wait for the flush.
    [[nodiscard]] std::size_t size() const noexcept;

    /// The batch open on the calling thread, or null (markDirty asks).
    [[nodiscard]] static DocumentWriteBatch* current() noexcept;
    /// Keeps `document` for the flush (markDirty, after its checks).
    void keep(const std::shared_ptr<DocumentImpl>& document);

private:
    std::vector<std::shared_ptr<DocumentImpl>> m_documents;
    bool m_active = false;
};

} // namespace CQ
