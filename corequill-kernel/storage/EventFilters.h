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
    /// Events of any of these stored kinds, and of none of them; a kind
    /// counts as it is stored (add the failure bit for failed rows). An
    /// empty list selects nothing, and everything.
    static Request byEventTypes(const std::vector<std::uint32_t>& kinds);
    static Request notOfEventTypes(const std::vector<std::uint32_t>& kinds);
    /// Events queued before the event with this identifier, and every event
    /// but that one.
    static Request before(std::int64_t eventID);
    static Request otherThan(std::int64_t eventID);
    /// Events of one document.
    static Request byDocumentID(const Document::ID& documentID);
    /// Events whose payload holds the text between double quotes (a JSON
    /// string, key or value). The text's own LIKE wildcards stay wildcards.
    static Request byEventDataText(const std::string& text);
};

} // namespace CQ
