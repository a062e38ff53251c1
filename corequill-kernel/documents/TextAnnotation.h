#pragma once

#include "documents/TextAttrAnnotation.h"
#include "foundation/Result.h"

#include <string>

namespace CQ {

/// A text field (kind 3): UTF-8 text. Empty while the text is empty.
class TextAnnotation : public virtual TextAttrAnnotation
{
public:
    ~TextAnnotation() override = default;

    [[nodiscard]] virtual std::string getText() const = 0;
    /// Stores the text as one step: Unavailable (4), changing nothing, when
    /// the signed-in user may not fill the field; else Ok.
    [[nodiscard]] virtual Result setText(const std::string& text) = 0;
};

} // namespace CQ
