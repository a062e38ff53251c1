/*
 * Hashes whole four-byte blocks first, then the one to three bytes left over, and finally mixes
 * the word so that the last bytes affect all of it.
 */
#include "foundation/MurmurHash2.h"

#include "foundation/ByteOrder.h"

namespace CQ {

std::uint32_t murmurHash2(const void* data, std::size_t length, std::uint32_t seed) noexcept
{
    constexpr std::uint32_t m = 0x5bd1e995u;
    constexpr int r = 24;

    const auto* bytes = static_cast<const unsigned char*>(data);
    // The algorithm mixes the length in as a 32-bit value.
    std::uint32_t h = seed ^ static_cast<std::uint32_t>(length);

    while (length >= 4) {
        std::uint32_t k = ByteOrder::readLittleEndian32(bytes);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        bytes += 4;
        length -= 4;
    }

    // Seven bytes leave 3 here after one block: bytes[2], [1] and [0] are folded in, then
    // multiplied once. Length 0 reads nothing.
    switch (length) {
    case 3:
        h ^= static_cast<std::uint32_t>(bytes[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<std::uint32_t>(bytes[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= bytes[0];
        h *= m;
        break;
    default:
        break;
    }

    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

} // namespace CQ
