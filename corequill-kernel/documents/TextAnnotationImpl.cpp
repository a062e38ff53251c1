/*
 * Reads and writes a text field's value: both writers go through setValue() on
 * AnnotationData::text, and getText() copies the string under the mutex.
 */
#include "documents/TextAnnotationImpl.h"

#include <mutex>

namespace CQ {

TextAnnotationImpl::TextAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
    : TextAttrAnnotationImpl(id, AnnotationData::TypeText, document)
{}

Result TextAnnotationImpl::reset()
{
    return setValue(&AnnotationData::text, std::string(), false);
}

std::string TextAnnotationImpl::getText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.text;
}

Result TextAnnotationImpl::setText(const std::string& text)
{
    // Checked before anything is written; reset() has no such check.
    if (!isMine())
        return Result::Unavailable;
    return setValue(&AnnotationData::text, text, false);
}

} // namespace CQ
