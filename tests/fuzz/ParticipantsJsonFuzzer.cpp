// Participant lists as peers and the databases hold them. A text that is not
// JSON throws the documented parse error and nothing else; the identifiers
// read write back to a list that reads as the same identifiers.

#include "FuzzCheck.h"
#include "protocol/ProtoConversions.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;

    std::vector<CQ::DocumentParticipant::ID> ids;
    try {
        ids = CQ::parseJsonList(CQ::Fuzz::text(data, size));
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    }
    for (const auto& id : ids)
        check(id.isValid(), "every identifier read is a user or an e-mail");
    const std::string written = CQ::participantIdsToJson(ids);
    check(CQ::parseJsonList(written) == ids, "identifiers read back as written");
    return 0;
}
