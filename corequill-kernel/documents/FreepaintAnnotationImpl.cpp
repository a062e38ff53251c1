/*
 * Forwards the free paint field's image operations to the shared ones it inherits, handing their
 * results back unchanged.
 */
#include "documents/FreepaintAnnotationImpl.h"

namespace CQ {

FreepaintAnnotationImpl::FreepaintAnnotationImpl(const Object::ID& id,
                                                 const std::shared_ptr<DocumentImpl>& document)
    : AnnotationImpl(id, AnnotationData::TypeFreepaint, document)
{}

Result FreepaintAnnotationImpl::reset()
{
    // A default-made identifier stands for no image, so clearing is a replacement like any other.
    return replaceImage(Object::ID());
}

std::string FreepaintAnnotationImpl::getImagePath() const
{
    return imagePath();
}

Result FreepaintAnnotationImpl::setImage(const std::string& path)
{
    return setImageFile(path);
}

} // namespace CQ
