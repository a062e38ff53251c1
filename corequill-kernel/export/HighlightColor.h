#pragma once

#include "records/DocumentParticipant.h"
#include "records/DocumentParticipantManagerData.h"

namespace CQ {

/// A CMYK colour, each part from 0 to 1.
struct Cmyk
{
    double cyan = 0;
    double magenta = 0;
    double yellow = 0;
    double black = 0;
};

/// The background colour of a field's box in a highlighted export: light
/// blue (64/255, 25/255, 0, 0) for the author's fields; otherwise the owner's
/// participant colour, or grey 104 for an owner without a record, lightened
/// by three quarters towards white and turned into CMYK.
[[nodiscard]] Cmyk highlightColor(const DocumentParticipant::ID& owner,
                                  const DocumentParticipantManagerData& participants);

} // namespace CQ
