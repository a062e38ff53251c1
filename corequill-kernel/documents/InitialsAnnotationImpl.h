#pragma once

#include "documents/AnnotationImpl.h"
#include "documents/InitialsAnnotation.h"

#include <memory>
#include <string>

namespace CQ {

/// The initials field: the image operations of AnnotationImpl under the
/// kind's interface. reset() replaces the image by none as one step that
/// keeps the old file stored while undo can bring it back. Made only by
/// AnnotationImpl::createByType.
class InitialsAnnotationImpl final : public AnnotationImpl, public InitialsAnnotation
{
public:
    [[nodiscard]] Result reset() override;
    [[nodiscard]] std::string getImagePath() const override;
    [[nodiscard]] Result setImage(const std::string& path) override;

private:
    friend class AnnotationImpl;
    InitialsAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);
};

} // namespace CQ
