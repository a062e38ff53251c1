/*
 * Binds the shared image-field template to the signature interface and its type constant, so the
 * class body holds only a constructor passing its arguments on.
 */
#pragma once

#include "documents/ImageAnnotationImpl.h"
#include "documents/SignatureAnnotation.h"

#include <memory>

namespace CQ {

/// The signature field. Made only by AnnotationImpl::createByType.
class SignatureAnnotationImpl final
    : public ImageAnnotationImpl<SignatureAnnotation, AnnotationData::TypeSignature>
{
private:
    friend class AnnotationImpl;
    SignatureAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
        : ImageAnnotationImpl(id, document)
    {}
};

} // namespace CQ
