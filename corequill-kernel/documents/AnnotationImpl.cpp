#include "documents/AnnotationImpl.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace CQ {

namespace {

// The history of the document's annotation store, held weakly by the field.
std::weak_ptr<UndoableImpl> historyOf(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return {};
    const auto content = document->getContentImpl();
    if (!content)
        return {};
    return std::shared_ptr<UndoableImpl>(content->getAnnotationStoreImpl());
}

} // namespace

AnnotationImpl::AnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
    : UndoableSlaveImpl(historyOf(document))
    , m_id(id)
    , m_document(document)
{
    m_data.id = id;
}

AnnotationImpl::~AnnotationImpl() = default;

std::shared_ptr<AnnotationImpl> AnnotationImpl::createByType(const Object::ID& id, int kind,
                                                             const std::shared_ptr<DocumentImpl>& document)
{
    if (!AnnotationData::isKnownType(kind))
        throw std::runtime_error("Unknown annotation type");
    std::shared_ptr<AnnotationImpl> field(new AnnotationImpl(id, document));
    AnnotationData record(kind);
    record.id = id;
    field->setData(std::move(record));
    return field;
}

int AnnotationImpl::getType() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.type;
}

Object::ID AnnotationImpl::getID() const
{
    return m_id;
}

Rect AnnotationImpl::getRect() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.rect;
}

DocumentParticipant::ID AnnotationImpl::getOwner() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.owner;
}

} // namespace CQ
