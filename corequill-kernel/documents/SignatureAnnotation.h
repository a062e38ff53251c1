#pragma once

#include "documents/Annotation.h"
#include "foundation/Result.h"

#include <string>

namespace CQ {

/// A signature field (kind 1), whose value is an image file kept encrypted by the file store
/// under the document's content key. Empty while it has no image.
class SignatureAnnotation : public virtual Annotation
{
public:
    ~SignatureAnnotation() override = default;

    /// The path of a plain copy of the image; empty when the field has no
    /// image or the file is not local (not downloaded yet).
    [[nodiscard]] virtual std::string getImagePath() const = 0;
    /// Stores the file at `path` as the field's image, as one step, and
    /// records the new file for upload; an empty path removes the image.
    /// Unavailable (4) when the signed-in user may not fill the field, the
    /// file store's result when it cannot store the file; nothing changes
    /// then. The replaced image stays stored while undo can bring it back.
    [[nodiscard]] virtual Result setImage(const std::string& path) = 0;
};

} // namespace CQ
