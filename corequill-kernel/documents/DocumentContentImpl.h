#pragma once

#include "documents/DocumentContent.h"
#include "foundation/Data.h"
#include "foundation/Result.h"
#include "records/DocumentContentData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace CQ {

class AnnotationStoreImpl;
class DocumentImpl;

/// A document's content: the record (the Data holder's, with a recursive
/// mutex), the transfer state byte, the progress, and the annotation store
/// made in the constructor for the same document. Each document makes
/// exactly one in its constructor and owns it; the back reference to the
/// document is non-owning (see DocumentImpl on why it never dangles).
///
/// Locking: the record mutex is a record mutex of the lock order in
/// DocumentManagerImpl.h: it guards the record and nothing is locked or
/// called while it is held. So the file store is asked (adding the PDF,
/// decrypting it, checking it is local) outside it, on copies, and the
/// page count reaches the store after it is released. The state byte and
/// the progress are atomics, changed by fetch_or/fetch_and and stores.
///
/// Setting the whole record (setData, copy or move; loading and server data)
/// copies it in under the mutex, then refreshes the state with mode 129: the
/// PdfLocal bit is set when the file store holds the PDF, then Refreshed.
/// Refreshing only sets bits; a record with another PDF file clears
/// PdfLocal first.
///
/// The transfers (fetch with its thread, push, cancel, the server check of
/// the state, file events, cleanFiles, restore) come later; until then
/// push() answers false, so the event pump keeps the content's row.
class DocumentContentImpl : public DocumentContent, public Data<DocumentContentData>
{
public:
    /// The state object behind getState(): the byte, changed atomically.
    class StateImpl final : public State
    {
    public:
        [[nodiscard]] std::uint8_t getFlags() const override { return m_flags.load(); }
        /// Sets or clears bits; returns the byte as it was before.
        std::uint8_t set(std::uint8_t bits) noexcept { return m_flags.fetch_or(bits); }
        std::uint8_t clear(std::uint8_t bits) noexcept
        {
            return m_flags.fetch_and(static_cast<std::uint8_t>(~bits));
        }

    private:
        std::atomic<std::uint8_t> m_flags{0};
    };

    /// A new content of `document`: fresh identifiers for the PDF, password
    /// and page-count fields, no PDF, no password, 0 pages, state 0; and its
    /// annotation store.
    explicit DocumentContentImpl(DocumentImpl& document);
    ~DocumentContentImpl() override;

    DocumentContentImpl(const DocumentContentImpl&) = delete;
    DocumentContentImpl& operator=(const DocumentContentImpl&) = delete;

    /// Copy or move the record in, then refresh with mode 129.
    void setData(const DocumentContentData& value) override;
    void setData(DocumentContentData&& value) override;

    [[nodiscard]] bool hasErrors() const override;
    /// hasErrors() under the name the event pump's side uses.
    [[nodiscard]] bool hasFailedRows() const { return hasErrors(); }
    [[nodiscard]] bool isPdfLocal() override;
    [[nodiscard]] Object::ID getPdfFileID() const override;
    [[nodiscard]] std::pair<std::string, std::string> getPdf() const override;
    [[nodiscard]] std::int32_t getPageCount() const override;
    /// getAnnotationStoreImpl() as the interface sees the store.
    [[nodiscard]] std::shared_ptr<AnnotationStore> getAnnotationStore() override;

    /// Stores the PDF at `path` in the file store, encrypted with the
    /// document's content key under a new file identifier; on Ok the record
    /// takes the identifier and `password`, PdfLocal is set and the progress
    /// becomes 1. The file store's result: Ok; Unavailable (4) unreadable or
    /// empty source or failed encryption; NotReady (5) file store not ready;
    /// Rejected (9) the files table refused the row. An earlier PDF file is
    /// not released.
    [[nodiscard]] Result setPdf(const std::string& path, const std::string& password);
    /// Stores the page count and hands it to the annotation store.
    void setPageCount(std::int32_t pageCount);

    /// Uploads the content for the event pump; false (nothing done) until
    /// the transfers exist.
    [[nodiscard]] bool push();

    /// The store, by a pointer that shares the document's ownership.
    [[nodiscard]] std::shared_ptr<AnnotationStoreImpl> getAnnotationStoreImpl() const;

    /// The transfer state and the progress (0 to 1).
    [[nodiscard]] const StateImpl& state() const noexcept { return m_state; }
    [[nodiscard]] float progress() const noexcept { return m_progress.load(); }

private:
    // The document reaches the store directly while it loads and saves,
    // also before it is owned by a std::shared_ptr.
    friend class DocumentImpl;

    /// Mode bits of refresh(): PdfLocal asks the file store, PdfOnServer the
    /// server, Refreshed forces a refresh of a refreshed state.
    void refresh(std::uint8_t mode);

    DocumentImpl& m_document;
    /// Owned here, handed out sharing the document's ownership.
    std::shared_ptr<AnnotationStoreImpl> m_store;
    StateImpl m_state;
    std::atomic<float> m_progress{0};
};

} // namespace CQ
