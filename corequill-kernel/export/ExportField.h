#pragma once

#include "records/AnnotationData.h"
#include "records/FieldEmptiness.h"

#include <string>

namespace CQ {

/// One field as the export draws it: a copy of its record and, for the image
/// kinds (signature, initials, free paint), the local path of its plain PNG,
/// empty when the image is not on this machine.
struct ExportField
{
    AnnotationData data;
    std::string imagePath;

    /// True when the record holds no value (isEmptyField); such a field gets
    /// at most its highlight box.
    bool isEmpty() const noexcept { return isEmptyField(data); }
};

} // namespace CQ
