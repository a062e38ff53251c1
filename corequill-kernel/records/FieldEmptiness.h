#pragma once

#include "records/AnnotationData.h"

namespace CQ {

/// Whether a field's record holds no value, by its kind: an image field
/// (signature, initials, free paint) without an image file, a text field with
/// an empty text, a date field with date 0, a check box that is not set.
/// The one rule for the model's fields and for the export. A record of any
/// other kind counts as empty.
[[nodiscard]] bool isEmptyField(const AnnotationData& field) noexcept;

} // namespace CQ
