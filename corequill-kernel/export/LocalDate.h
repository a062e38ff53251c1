#pragma once

#include <cstdint>
#include <string>

namespace CQ {

/// A date (seconds since 1970-01-01 UTC, 64-bit), in local time, as the
/// editor shows date fields: "MMM dd yyyy" with English month abbreviations
/// ("Nov 14 2023"), whatever the locale of the process. An exported document
/// reads the same whoever exports it, and holds the text its signer saw.
/// Empty when the value is outside what the local calendar conversion
/// accepts. Safe to call from concurrent exports.
[[nodiscard]] std::string formatLocalDate(std::int64_t seconds);

} // namespace CQ
