/*
 * Keeps the record of a document's PDF (file identifier, password, page count) and answers for it
 * from the file store and the events queue. The record is read and written under m_mutex, while
 * file store and storage calls run outside it, so callers copy what they need and release the lock
 * first. What is local or on the server is kept apart in m_state, which has to be corrected
 * whenever the PDF file changes. The annotation store is handed out only through the owning
 * document's lifetime.
 */
#include "documents/DocumentContentImpl.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentImpl.h"
#include "files/manager/FileManager.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <exception>
#include <mutex>

namespace CQ {

namespace {

// Gives each of the three fields its own generated identifier; the other members keep their
// defaults.
DocumentContentData newRecord()
{
    DocumentContentData record;
    record.pdfFieldID = Object::ID::generate();
    record.passwordFieldID = Object::ID::generate();
    record.pagesFieldID = Object::ID::generate();
    return record;
}

// The file store, or empty at process exit.
std::shared_ptr<FileManager> fileManager() noexcept
{
    try {
        return FileManager::getInstance();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

DocumentContentImpl::DocumentContentImpl(DocumentImpl& document)
    : Data<DocumentContentData>(newRecord())
    , m_document(document)
    , m_store(std::make_shared<AnnotationStoreImpl>(document))
{}

DocumentContentImpl::~DocumentContentImpl()
{
    // A virtual call in a destructor resolves to this class's own cancel(), not to an override.
    cancel();
}

void DocumentContentImpl::setData(const DocumentContentData& value)
{
    setData(DocumentContentData(value));
}

void DocumentContentImpl::setData(DocumentContentData&& value)
{
    bool newPdf = false;
    {
        // The identifiers are compared before the move, since the old one is overwritten by it.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        newPdf = value.pdfFileID != m_data.pdfFileID;
        Data<DocumentContentData>::setData(std::move(value));
    }
    // Refreshing only sets bits: whether another PDF is local is asked anew.
    if (newPdf)
        m_state.clear(PdfLocal);
    refresh(PdfLocal | Refreshed);
}

bool DocumentContentImpl::hasErrors() const
{
    // Failed pushes of the document's creation (DocumentAdded) or of its content (DocumentUploaded).
    constexpr std::uint32_t failedCreated = EventsStorage::FailedMark + EventKind::DocumentAdded;
    constexpr std::uint32_t failedContent = EventsStorage::FailedMark + EventKind::DocumentUploaded;
    try {
        const auto storage = Storage::getInstance();
        const auto events = storage->isOpen() ? storage->eventsStorage() : nullptr;
        if (!events)
            return false;
        using Request = EventsStorage::Request;
        // Matches rows of this document that are of either failed type; the brackets keep the
        // document condition applied to both.
        const Request request = Request::byDocumentID(m_document.getID()) &&
                                (Request::byEventType(failedCreated) || Request::byEventType(failedContent));
        // The rows themselves are ignored: only an Ok result counts as a failure found, any other
        // code gives false.
        return events->enumEventRows(request, [](const EventsStorage::EventRow&) { return false; }) ==
               Result::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool DocumentContentImpl::isPdfLocal()
{
    refresh(PdfLocal | Refreshed);
    return (m_state.getFlags() & PdfLocal) != 0;
}

Object::ID DocumentContentImpl::getPdfFileID() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.pdfFileID;
}

std::pair<std::string, std::string> DocumentContentImpl::getPdf() const
{
    Object::ID fileID;
    std::string password;
    {
        // Both values are copied under one lock, so the password belongs to the file even if
        // setPdf() runs meanwhile.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        fileID = m_data.pdfFileID;
        password = m_data.password;
    }
    std::string path;
    if (!fileID.isZero()) {
        if (const auto files = fileManager())
            path = files->getFilePath(fileID, m_document.getEncryptionKey());
    }
    return {std::move(path), std::move(password)};
}

std::int32_t DocumentContentImpl::getPageCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.pageCount;
}

Result DocumentContentImpl::setPdf(const std::string& path, const std::string& password)
{
    const auto files = fileManager();
    if (!files)
        return Result::NotReady;
    // The file store encrypts and writes; that happens before the record
    // mutex is taken, and only the new identifier is stored under it.
    Object::ID fileID;
    // Zero means success; any other code is returned as a Result with the record and state left as
    // they were.
    const int added = files->addFile(path, m_document.getEncryptionKey(), fileID);
    if (added != 0)
        return static_cast<Result>(added);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_data.pdfFileID = fileID;
        m_data.password = password;
    }
    // The file was made here, so the server cannot hold it yet: nothing is
    // left to ask.
    m_state.clear(PdfOnServer);
    m_state.set(PdfLocal | Refreshed);
    m_progress.store(1.0F);
    return Result::Ok;
}

void DocumentContentImpl::setPageCount(std::int32_t pageCount)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_data.pageCount = pageCount;
    }
    // The record keeps a negative count, but the store gets 0: casting -1 directly would give
    // 4294967295 pages.
    m_store->setPageCount(pageCount < 0 ? 0U : static_cast<std::uint32_t>(pageCount));
}

std::shared_ptr<AnnotationStoreImpl> DocumentContentImpl::getAnnotationStoreImpl() const
{
    const auto document = m_document.weak_from_this().lock();
    if (!document)
        return {};
    // Points at the store but shares ownership of the document, so a caller holding it keeps alive
    // the document that the store was constructed with.
    return std::shared_ptr<AnnotationStoreImpl>(document, m_store.get());
}

std::shared_ptr<AnnotationStore> DocumentContentImpl::getAnnotationStore()
{
    return getAnnotationStoreImpl();
}

} // namespace CQ
