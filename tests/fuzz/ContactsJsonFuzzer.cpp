// Contact lists as peers send them. A text that is not JSON or holds an
// element that is not an object throws the documented JSON errors and nothing
// else; whatever was read writes back to a text that reads as the same
// contacts.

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

    std::vector<CQ::ContactInfo> contacts;
    try {
        contacts = CQ::contactsFromJson(CQ::Fuzz::text(data, size));
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    } catch (const nlohmann::json::type_error&) {
        return 0;
    }
    const std::string written = CQ::contactsToJson(contacts);
    check(CQ::contactsFromJson(written) == contacts, "contacts read back as written");
    return 0;
}
