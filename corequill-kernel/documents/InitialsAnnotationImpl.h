/*
 * Binds the shared image-field template to the initials interface and its type constant, so the
 * class body holds only a constructor passing its arguments on.
 */
#pragma once

#include "documents/ImageAnnotationImpl.h"
#include "documents/InitialsAnnotation.h"

#include <memory>

namespace CQ {

/// The initials field. Made only by AnnotationImpl::createByType.
class InitialsAnnotationImpl final
    : public ImageAnnotationImpl<InitialsAnnotation, AnnotationData::TypeInitials>
{
private:
    friend class AnnotationImpl;
    InitialsAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
        : ImageAnnotationImpl(id, document)
    {}
};

} // namespace CQ
