#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Little-endian integers in byte buffers: the order of every length, counter
/// and offset field the kernel reads from or writes to the wire and the disk.
/// The buffers are raw bytes of any type (`char`, `unsigned char`,
/// `std::uint8_t`); the caller makes sure they hold enough of them. Nothing
/// here throws except `std::bad_alloc` from littleEndian64().
namespace CQ::ByteOrder {

/// Writes `value` to the 8 bytes at `out`, least significant byte first.
inline void writeLittleEndian64(void* out, std::uint64_t value) noexcept
{
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

/// The 8 bytes of `value`, least significant byte first.
[[nodiscard]] inline std::string littleEndian64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    writeLittleEndian64(&bytes[0], value);
    return bytes;
}

/// The unsigned number in the sizeof(Word) bytes at `in`, least significant
/// byte first.
template <class Word>
[[nodiscard]] inline Word readLittleEndian(const void* in) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(in);
    Word value = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i)
        value |= static_cast<Word>(bytes[i]) << (8 * i);
    return value;
}

/// The unsigned number in the 8 bytes at `in`, least significant byte first.
[[nodiscard]] inline std::uint64_t readLittleEndian64(const void* in) noexcept
{
    return readLittleEndian<std::uint64_t>(in);
}

/// The unsigned number in the 4 bytes at `in`, least significant byte first.
[[nodiscard]] inline std::uint32_t readLittleEndian32(const void* in) noexcept
{
    return readLittleEndian<std::uint32_t>(in);
}

} // namespace CQ::ByteOrder
