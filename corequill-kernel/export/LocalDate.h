#pragma once

#include <cstdint>
#include <locale>
#include <string>

namespace CQ {

/// A date (seconds since 1970-01-01 UTC, 64-bit) as the user's locale writes
/// dates ("%x" of std::locale(""), the classic locale when the environment
/// names no usable locale), in local time. Empty when the value is outside
/// what the local calendar conversion accepts. Safe to call from concurrent
/// exports.
[[nodiscard]] std::string formatLocalDate(std::int64_t seconds);

/// The locale formatLocalDate(seconds) writes in: std::locale(""), or the
/// classic locale when the environment names none this system has. Making
/// it reads the locale's files, which costs far more than a date, so a
/// caller writing many dates makes it once.
[[nodiscard]] std::locale userDateLocale();

/// formatLocalDate(seconds) in `locale` ("%x").
[[nodiscard]] std::string formatLocalDate(std::int64_t seconds, const std::locale& locale);

} // namespace CQ
