/*
 * Passes the initials field's image operations on to shared image helpers: reading to imagePath(),
 * storing to setImageFile(), while reset() calls replaceImage() with a default-constructed
 * identifier.
 */
#include "documents/InitialsAnnotationImpl.h"

namespace CQ {

InitialsAnnotationImpl::InitialsAnnotationImpl(const Object::ID& id,
                                               const std::shared_ptr<DocumentImpl>& document)
    : AnnotationImpl(id, AnnotationData::TypeInitials, document)
{}

Result InitialsAnnotationImpl::reset()
{
    return replaceImage(Object::ID());
}

std::string InitialsAnnotationImpl::getImagePath() const
{
    return imagePath();
}

Result InitialsAnnotationImpl::setImage(const std::string& path)
{
    return setImageFile(path);
}

} // namespace CQ
