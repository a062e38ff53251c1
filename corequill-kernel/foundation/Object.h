#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace CQ {

/// Base of every kernel object that is named by a 128-bit identifier
/// (documents, folders, annotations, files).
class Object
{
public:
    class ID;

    virtual ~Object() = default;
};

/// 128-bit identifier of four 32-bit words w0..w3, made on the client without
/// asking the server. The all-zero value means "no object".
///
/// Text form: w3, w2, w1, w0 as 8 lower-case hex digits each (32 characters).
/// Protocol form: high = w0 + w1 * 2^32, low = w2 + w3 * 2^32, so the text is
/// the 16 hex digits of low followed by the 16 of high.
///
/// Values, text forms and comparisons need no lock; the process-wide
/// generator behind seedGenerator() and generate() is thread-safe.
class Object::ID
{
public:
    constexpr ID() noexcept = default;
    constexpr ID(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) noexcept
        : m_words{w0, w1, w2, w3}
    {}

    /// Word i (0..3).
    constexpr std::uint32_t word(std::size_t i) const noexcept { return m_words[i]; }
    constexpr bool isZero() const noexcept
    {
        return (m_words[0] | m_words[1] | m_words[2] | m_words[3]) == 0;
    }

    /// The two halves of the protocol form.
    constexpr std::uint64_t high() const noexcept
    {
        return m_words[0] | (static_cast<std::uint64_t>(m_words[1]) << 32);
    }
    constexpr std::uint64_t low() const noexcept
    {
        return m_words[2] | (static_cast<std::uint64_t>(m_words[3]) << 32);
    }
    static constexpr ID fromHalves(std::uint64_t high, std::uint64_t low) noexcept
    {
        return ID(static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32),
                  static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32));
    }

    /// 32 lower-case hex digits; never throws (an empty text if memory runs out).
    std::string toString() const noexcept;

    /// Parses the text form. An empty text gives the zero identifier; any
    /// length other than 0 or 32 throws std::runtime_error "Invalid ID string
    /// length". Parsing is lenient inside a group of 8 characters: leading
    /// white space is skipped, both letter cases are accepted and reading
    /// stops at the first character that is not a hex digit (a group that
    /// starts with one gives 0).
    static ID fromString(std::string_view text);
    static void fromString(std::string_view text, ID& out) { out = fromString(text); }

    /// Seeds the process-wide generator; called at every log-in with the low
    /// 32 bits of the user's number and the device identifier.
    static void seedGenerator(std::uint32_t userWord, std::string_view seedText);
    /// A new identifier from the process-wide generator; never the zero one.
    static ID generate();

    friend constexpr bool operator==(const ID& a, const ID& b) noexcept
    {
        return a.m_words[0] == b.m_words[0] && a.m_words[1] == b.m_words[1] && a.m_words[2] == b.m_words[2] &&
               a.m_words[3] == b.m_words[3];
    }
    friend constexpr bool operator!=(const ID& a, const ID& b) noexcept { return !(a == b); }
    /// Orders by the 16 payload bytes in memory order of a little-endian
    /// machine: w0's least significant byte first, w3's most significant last.
    /// This, not the order of the text form, is the iteration order of every
    /// ordered container keyed by identifiers.
    friend bool operator<(const ID& a, const ID& b) noexcept;
    friend bool operator>(const ID& a, const ID& b) noexcept { return b < a; }
    friend bool operator<=(const ID& a, const ID& b) noexcept { return !(b < a); }
    friend bool operator>=(const ID& a, const ID& b) noexcept { return !(a < b); }

private:
    std::array<std::uint32_t, 4> m_words{};
};

} // namespace CQ
