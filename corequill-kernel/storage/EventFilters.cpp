#include "storage/EventFilters.h"

#include "storage/SQLRequest.h"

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
    if (eventIDs.empty())
        return Request("1=0");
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

Request SQLRequestFilters<SelectEvents>::byDocumentID(const Document::ID& documentID)
{
    return Request("documentID='" + documentID.toString() + "'");
}

Request SQLRequestFilters<SelectEvents>::byEventDataText(const std::string& text)
{
    return Request("eventData LIKE '%\"" + Request::escapeQuotes(text) + "\"%'");
}

} // namespace CQ
