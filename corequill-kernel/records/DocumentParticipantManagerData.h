#pragma once

#include "records/DocumentParticipant.h"

#include <vector>

namespace CQ {

/// The participants of one document: the author apart, then signers and
/// observers in signing order.
struct DocumentParticipantManagerData
{
    DocumentParticipant author;
    std::vector<DocumentParticipant> participants;
    /// Participants sign one after another in list order.
    bool signOrder = false;

    friend bool operator==(const DocumentParticipantManagerData& a, const DocumentParticipantManagerData& b)
    {
        return a.author == b.author && a.participants == b.participants && a.signOrder == b.signOrder;
    }
    friend bool operator!=(const DocumentParticipantManagerData& a, const DocumentParticipantManagerData& b)
    {
        return !(a == b);
    }
};

} // namespace CQ
