/*
 * Passes the signature field's image operations on to shared image helpers: reading goes to
 * imagePath(), storing to setImageFile(), while reset() calls replaceImage() with a
 * default-constructed identifier.
 */
#include "documents/SignatureAnnotationImpl.h"

namespace CQ {

SignatureAnnotationImpl::SignatureAnnotationImpl(const Object::ID& id,
                                                 const std::shared_ptr<DocumentImpl>& document)
    : AnnotationImpl(id, AnnotationData::TypeSignature, document)
{}

Result SignatureAnnotationImpl::reset()
{
    return replaceImage(Object::ID());
}

std::string SignatureAnnotationImpl::getImagePath() const
{
    return imagePath();
}

Result SignatureAnnotationImpl::setImage(const std::string& path)
{
    return setImageFile(path);
}

} // namespace CQ
