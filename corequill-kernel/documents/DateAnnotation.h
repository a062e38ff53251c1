#pragma once

#include "documents/TextAttrAnnotation.h"
#include "foundation/Result.h"

#include <cstdint>

namespace CQ {

/// A date field (kind 4): seconds since 1970-01-01 00:00 UTC, 0 meaning not
/// set. Empty while the date is 0.
class DateAnnotation : public virtual TextAttrAnnotation
{
public:
    ~DateAnnotation() override = default;

    [[nodiscard]] virtual std::int64_t getDate() const = 0;
    /// Stores the date as one step: Unavailable (4), changing nothing, when
    /// the signed-in user may not fill the field; else Ok.
    [[nodiscard]] virtual Result setDate(std::int64_t date) = 0;
};

} // namespace CQ
