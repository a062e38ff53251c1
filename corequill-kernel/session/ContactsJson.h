#pragma once

#include "records/ContactInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace CQ::ContactsJson {

/// The boolean member `key` of `object`; false when `object` is not an
/// object or the member is absent or not a boolean.
inline bool flag(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

/// The text member `key`; empty when absent or not a string.
inline std::string text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// Whether `value` is an integer that fits a signed 64-bit number.
inline bool isInt64(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

/// The integer member `key`; throws std::runtime_error when `object` is not
/// an object or the member is absent or not a 64-bit integer.
inline std::int64_t requiredNumber(const nlohmann::json& object, const std::string& key)
{
    if (!object.is_object())
        throw std::runtime_error("not an object");
    const auto found = object.find(key);
    if (found == object.end() || !isInt64(*found))
        throw std::runtime_error("no number");
    return found->get<std::int64_t>();
}

/// The integer member `key` into `value`: absent or null gives 0; false when
/// it is present and not a 64-bit integer (`value` then untouched).
inline bool optionalNumber(const nlohmann::json& object, const char* key, std::int64_t& value)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        value = 0;
        return true;
    }
    if (!isInt64(*found))
        return false;
    value = found->get<std::int64_t>();
    return true;
}

/// The number member `key` when it is a 64-bit integer, else 0.
inline std::int64_t numberOr0(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto found = object.find(key);
    return found != object.end() && isInt64(*found) ? found->get<std::int64_t>() : 0;
}

/// The account status a reply's two flags give: 3 confirmed, else 2
/// auto-registered, else `otherwise`.
inline std::uint32_t accountStatus(const nlohmann::json& object, std::uint32_t otherwise)
{
    if (flag(object, "confirmed"))
        return ContactInfo::AccountConfirmed;
    if (flag(object, "auto_registered"))
        return ContactInfo::AccountAutoRegistered;
    return otherwise;
}

/// Two e-mail addresses as the server compares them: without regard to case.
inline bool sameAddress(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace CQ::ContactsJson
