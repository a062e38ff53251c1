/*
 * Builds the conditions that select rows of the event queue, as SQL text wrapped in a Request; no
 * statement runs here. Numbers enter through std::to_string and so need no quoting, while free
 * text passes through escapeQuotes first. The list filters settle the empty list before they
 * assemble any text.
 */
#include "storage/EventFilters.h"

#include "storage/SQLRequest.h"

#include <string>

namespace CQ {

namespace {

using Request = SQLRequest<SelectEvents>;

} // namespace

Request SQLRequestFilters<SelectEvents>::allEvents()
{
    return Request("eventID>0");
}

Request SQLRequestFilters<SelectEvents>::byEventIDs(const std::vector<std::uint64_t>& eventIDs)
{
    // An empty list would leave "eventID=" without a value, so a condition that is false for every
    // row stands in.
    if (eventIDs.empty())
        return Request("1=0");
    // Both forms select the same rows: 4 and 9 give "eventID=4 OR eventID=9", or "eventID IN
    // (4,9)" once the list is longer than the limit.
    const bool longList = eventIDs.size() > SQLOrChainLimit;
    std::string where = longList ? "eventID IN (" : "eventID=";
    for (std::size_t i = 0; i < eventIDs.size(); ++i) {
        if (i > 0)
            where += longList ? "," : " OR eventID=";
        where += std::to_string(eventIDs[i]);
    }
    if (longList)
        where += ")";
    return Request(where);
}

Request SQLRequestFilters<SelectEvents>::byEventType(std::uint32_t kind)
{
    return Request("eventType=" + std::to_string(kind));
}

namespace {

std::string kindList(const std::vector<std::uint32_t>& kinds)
{
    std::string list;
    // The list is empty only before the first kind, so no comma leads: 2 and 5 give "2,5".
    for (const std::uint32_t kind : kinds)
        list += (list.empty() ? "" : ",") + std::to_string(kind);
    return list;
}

} // namespace

Request SQLRequestFilters<SelectEvents>::byEventTypes(const std::vector<std::uint32_t>& kinds)
{
    if (kinds.empty())
        return Request("1=0");
    return Request("eventType IN (" + kindList(kinds) + ")");
}

Request SQLRequestFilters<SelectEvents>::notOfEventTypes(const std::vector<std::uint32_t>& kinds)
{
    // Excluding no kinds must not restrict anything, hence a request without a condition instead
    // of 1=0.
    if (kinds.empty())
        return Request();
    return Request("eventType NOT IN (" + kindList(kinds) + ")");
}

Request SQLRequestFilters<SelectEvents>::before(std::int64_t eventID)
{
    return Request("eventID<" + std::to_string(eventID));
}

Request SQLRequestFilters<SelectEvents>::otherThan(std::int64_t eventID)
{
    return Request("eventID<>" + std::to_string(eventID));
}

Request SQLRequestFilters<SelectEvents>::byDocumentID(const Document::ID& documentID)
{
    return Request("documentID='" + documentID.toString() + "'");
}

Request SQLRequestFilters<SelectEvents>::byEventDataText(const std::string& text)
{
    // The double quotes belong to the pattern: name matches "name" in the payload but not
    // "rename".
    return Request("eventData LIKE '%\"" + Request::escapeQuotes(text) + "\"%'");
}

} // namespace CQ
