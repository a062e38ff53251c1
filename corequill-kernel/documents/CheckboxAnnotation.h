#pragma once

#include "documents/Annotation.h"
#include "foundation/Result.h"

#include <cstdint>

namespace CQ {

/// A check box field (kind 5). Empty while its state is NotSet.
class CheckboxAnnotation : public virtual Annotation
{
public:
    /// 0 not set, 1 checked, 2 unchecked.
    using State = std::uint32_t;
    static constexpr State NotSet = 0;
    static constexpr State Checked = 1;
    static constexpr State Unchecked = 2;

    ~CheckboxAnnotation() override = default;

    [[nodiscard]] virtual State getState() const = 0;
    /// Stores the state as one step: Unavailable (4), changing nothing, when
    /// the signed-in user may not fill the field; else Ok.
    [[nodiscard]] virtual Result setState(State state) = 0;
};

} // namespace CQ
