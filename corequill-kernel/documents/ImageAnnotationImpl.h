#pragma once

#include "documents/AnnotationImpl.h"
#include "records/AnnotationData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CQ {

/// What the image fields (signature, initials, free paint) share: the image
/// operations of AnnotationImpl under the kind's interface. reset() replaces
/// the image by none as one step that keeps the old file stored while undo
/// can bring it back.
template <class Interface, std::int32_t Kind>
class ImageAnnotationImpl : public AnnotationImpl, public Interface
{
public:
    [[nodiscard]] Result reset() override { return replaceImage(Object::ID()); }
    [[nodiscard]] std::string getImagePath() const override { return imagePath(); }
    [[nodiscard]] Result setImage(const std::string& path) override { return setImageFile(path); }

protected:
    ImageAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document)
        : AnnotationImpl(id, Kind, document)
    {}
};

} // namespace CQ
