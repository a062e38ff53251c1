#pragma once

#include "documents/AnnotationImpl.h"
#include "documents/SignatureAnnotation.h"

#include <memory>
#include <string>

namespace CQ {

/// The signature field: the image operations of AnnotationImpl under the
/// kind's interface. reset() replaces the image by none as one step that
/// keeps the old file stored while undo can bring it back. Made only by
/// AnnotationImpl::createByType.
class SignatureAnnotationImpl final : public AnnotationImpl, public SignatureAnnotation
{
public:
    [[nodiscard]] Result reset() override;
    [[nodiscard]] std::string getImagePath() const override;
    [[nodiscard]] Result setImage(const std::string& path) override;

private:
    friend class AnnotationImpl;
    SignatureAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);
};

} // namespace CQ
