#include "documents/AnnotationStoreImpl.h"

#include "documents/AnnotationImpl.h"
#include "documents/DocumentImpl.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace CQ {

namespace {

using Record = Data<AnnotationStoreData>;

} // namespace

AnnotationStoreImpl::AnnotationStoreImpl(DocumentImpl& document)
    : UndoableImpl(UndoableImpl::DefaultLimit)
    , m_document(document)
{}

AnnotationStoreImpl::~AnnotationStoreImpl() = default;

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
            copy.id = fieldID;
            field->setData(std::move(copy));
            page.emplace(fieldID, std::move(field));
        }
    }
    setData(std::move(map));
}

} // namespace CQ
