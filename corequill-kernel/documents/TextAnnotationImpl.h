#pragma once

#include "documents/TextAnnotation.h"
#include "documents/TextAttrAnnotationImpl.h"

#include <memory>
#include <string>

namespace CQ {

/// The text field; reset() empties the text as one step. Made only by
/// AnnotationImpl::createByType.
class TextAnnotationImpl final : public TextAttrAnnotationImpl, public TextAnnotation
{
public:
    [[nodiscard]] Result reset() override;
    [[nodiscard]] std::string getText() const override;
    [[nodiscard]] Result setText(const std::string& text) override;

private:
    friend class AnnotationImpl;
    TextAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);
};

} // namespace CQ
