#pragma once

#include "records/Document.h"
#include "storage/SQLRequestFilters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CQ {

/// Requests over the Events queue (columns eventID, eventType, documentID,
/// eventData). Row 0 holds the synchronisation position and is never an
/// event: allEvents() leaves it out and an empty identifier list selects
/// nothing.
template <>
struct SQLRequestFilters<SelectEvents>
{
    using Request = SQLRequest<SelectEvents>;

    /// Every queued event: "eventID>0".
    static Request allEvents();
    /// The events with these identifiers; any number of them.
    static Request byEventIDs(const std::vector<std::uint64_t>& eventIDs);
    /// Events of one stored kind (failed pushes carry bit 0x8000).
    static Request byEventType(std::uint32_t kind);
    /// Events of one document.
    static Request byDocumentID(const Document::ID& documentID);
    /// Events whose payload holds the text between double quotes (a JSON
    /// string, key or value). The text's own LIKE wildcards stay wildcards.
    static Request byEventDataText(const std::string& text);
};

} // namespace CQ
