#pragma once

#include "documents/FreepaintAnnotation.h"
#include "documents/ImageAnnotationImpl.h"

#include <memory>

namespace CQ {

/// The free paint field. Made only by AnnotationImpl::createByType.
class FreepaintAnnotationImpl final
    : public ImageAnnotationImpl<FreepaintAnnotation, AnnotationData::TypeFreepaint>
{
private:
    friend class AnnotationImpl;
    FreepaintAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
        : ImageAnnotationImpl(id, document)
    {}
};

} // namespace CQ
