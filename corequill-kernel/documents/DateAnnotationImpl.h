#pragma once

#include "documents/DateAnnotation.h"
#include "documents/TextAttrAnnotationImpl.h"

#include <cstdint>
#include <memory>

namespace CQ {

/// The date field; reset() empties the date as one step. Made only by
/// AnnotationImpl::createByType.
class DateAnnotationImpl final : public TextAttrAnnotationImpl, public DateAnnotation
{
public:
    [[nodiscard]] Result reset() override;
    [[nodiscard]] std::int64_t getDate() const override;
    [[nodiscard]] Result setDate(std::int64_t date) override;

private:
    friend class AnnotationImpl;
    DateAnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);
};

} // namespace CQ
