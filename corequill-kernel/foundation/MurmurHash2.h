#pragma once

#include <cstddef>
#include <cstdint>

namespace CQ {

/// The 32-bit MurmurHash2 of `length` bytes, reading 4-byte blocks as
/// little-endian words on every machine.
std::uint32_t murmurHash2(const void* data, std::size_t length, std::uint32_t seed) noexcept;

} // namespace CQ
