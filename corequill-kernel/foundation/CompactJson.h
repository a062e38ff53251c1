#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace CQ {

/// The kernel's written JSON: compact, keys in byte order (nlohmann's objects
/// are sorted), and text that is not UTF-8 replaced rather than refused, so
/// writing never throws and one bad name cannot keep a record out.
inline std::string compactJson(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace CQ
