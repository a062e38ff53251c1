/*
 * Keeps the check box state in the field's record: both writers go through setValue, and the
 * reader copies the state out under the record's mutex.
 */
#include "documents/CheckboxAnnotationImpl.h"

#include <mutex>

namespace CQ {

CheckboxAnnotationImpl::CheckboxAnnotationImpl(const Object::ID& id,
                                               const std::shared_ptr<DocumentImpl>& document)
    : AnnotationImpl(id, AnnotationData::TypeCheckbox, document)
{}

Result CheckboxAnnotationImpl::reset()
{
    return setValue(&AnnotationData::state, State(NotSet), false);
}

CheckboxAnnotation::State CheckboxAnnotationImpl::getState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.state;
}

Result CheckboxAnnotationImpl::setState(State state)
{
    // Tested before setValue, so a refused call leaves the state alone; reset() makes no such test
    // itself.
    if (!isMine())
        return Result::Unavailable;
    return setValue(&AnnotationData::state, state, false);
}

} // namespace CQ
