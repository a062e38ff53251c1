#pragma once

#include "documents/Annotation.h"
#include "foundation/Result.h"
#include "records/Color.h"

#include <cstdint>
#include <string>

namespace CQ {

/// What text and date fields share: how their value is drawn. The font name
/// carries bold and italic ("Font1-Regular", "Font1-Bold", "Font1-Italic",
/// "Font1-BoldItalic").
///
/// Each setter is one step: Unavailable (4), changing nothing, unless the
/// document's fields may be changed (isEditable()) or the signed-in user may
/// fill the field (isMine()); else Ok. On a record that is neither text nor
/// date every operation throws std::runtime_error "Unknown annotation type".
class TextAttrAnnotation : public virtual Annotation
{
public:
    ~TextAttrAnnotation() override = default;

    /// The font name; an empty stored name reads as "Font1-Regular".
    [[nodiscard]] virtual std::string getFontName() const = 0;
    /// Stores the name as given (also an empty one).
    [[nodiscard]] virtual Result setFontName(const std::string& name) = 0;
    /// The text colour; opaque black by default.
    [[nodiscard]] virtual Color getFontColor() const = 0;
    [[nodiscard]] virtual Result setFontColor(const Color& color) = 0;
    /// The font size; 12 by default.
    [[nodiscard]] virtual std::uint32_t getFontSize() const = 0;
    [[nodiscard]] virtual Result setFontSize(std::uint32_t size) = 0;
};

} // namespace CQ
