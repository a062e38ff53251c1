/*
 * Decides from the type tag which single member holds a field's value and tests just that one, so
 * leftovers in the others don't count.
 */
#include "records/FieldEmptiness.h"

namespace CQ {

bool isEmptyField(const AnnotationData& field) noexcept
{
    switch (field.type) {
    case AnnotationData::TypeSignature:
    case AnnotationData::TypeInitials:
    case AnnotationData::TypeFreepaint:
        return field.fileID.isZero();
    case AnnotationData::TypeText:
        return field.text.empty();
    case AnnotationData::TypeDate:
        return field.date == 0;
    case AnnotationData::TypeCheckbox:
        return field.state == AnnotationData::CheckboxNotSet;
    default:
        // Unlisted types land here, so a new kind reads as empty until it gets its own case.
        return true;
    }
}

} // namespace CQ
