#pragma once

#include "documents/AnnotationImpl.h"
#include "documents/CheckboxAnnotation.h"

#include <memory>

namespace CQ {

/// The check box field; reset() returns the state to NotSet as one step.
/// Made only by AnnotationImpl::createByType.
class CheckboxAnnotationImpl final : public AnnotationImpl, public CheckboxAnnotation
{
public:
    [[nodiscard]] Result reset() override;
    [[nodiscard]] State getState() const override;
    [[nodiscard]] Result setState(State state) override;

private:
    friend class AnnotationImpl;
    CheckboxAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);
};

} // namespace CQ
