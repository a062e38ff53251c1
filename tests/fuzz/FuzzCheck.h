#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

/// Helpers shared by the fuzz targets.
namespace CQ::Fuzz {

/// Stops the run when a property a target checks does not hold. libFuzzer and
/// the replay runner both report the abort as a finding, with the input.
inline void check(bool holds, const char* property)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz: property does not hold: %s\n", property);
        std::fflush(stderr);
        std::abort();
    }
}

/// The input as a byte string.
inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace CQ::Fuzz
