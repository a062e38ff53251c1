/*
 * Keeps the date field's seconds in its record, written through setValue and read under the
 * record's mutex.
 */
#include "documents/DateAnnotationImpl.h"

#include <mutex>

namespace CQ {

DateAnnotationImpl::DateAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
    : TextAttrAnnotationImpl(id, AnnotationData::TypeDate, document)
{}

Result DateAnnotationImpl::reset()
{
    return setValue(&AnnotationData::date, std::int64_t(0), false);
}

std::int64_t DateAnnotationImpl::getDate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.date;
}

Result DateAnnotationImpl::setDate(std::int64_t date)
{
    // Refused before anything is written; a permitted setDate(0) stores the same value as reset().
    if (!isMine())
        return Result::Unavailable;
    return setValue(&AnnotationData::date, date, false);
}

} // namespace CQ
