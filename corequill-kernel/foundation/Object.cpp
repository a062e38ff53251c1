#include "foundation/Object.h"

#include "foundation/IDGenerator.h"

#include <cstdio>
#include <stdexcept>

namespace CQ {
namespace {

constexpr std::size_t kTextLength = 32;
constexpr std::size_t kGroupLength = 8;

int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one group the way formatted extraction of an unsigned integer in
// hexadecimal base reads it in the "C" locale: leading white space, an
// optional sign, an optional "0x", then hex digits up to the first other
// character. Nothing readable gives 0. Identifiers written by other clients
// have always been read this way, so the leniency is kept.
std::uint32_t parseGroup(std::string_view group) noexcept
{
    std::size_t i = 0;
    while (i < group.size() && isSpace(group[i]))
        ++i;
    bool negative = false;
    if (i < group.size() && (group[i] == '+' || group[i] == '-')) {
        negative = group[i] == '-';
        ++i;
    }
    if (i + 1 < group.size() && group[i] == '0' && (group[i + 1] == 'x' || group[i + 1] == 'X'))
        i += 2; // the leading zero alone already counts as a digit read
    std::uint32_t value = 0;
    for (; i < group.size(); ++i) {
        const int digit = hexDigitValue(group[i]);
        if (digit < 0)
            break;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

} // namespace

std::string Object::ID::toString() const noexcept
{
    char text[kTextLength + 1];
    const int written =
        std::snprintf(text, sizeof text, "%08x%08x%08x%08x", m_words[3], m_words[2], m_words[1], m_words[0]);
    if (written != static_cast<int>(kTextLength))
        return {};
    try {
        return std::string(text, kTextLength);
    } catch (...) {
        return {};
    }
}

Object::ID Object::ID::fromString(std::string_view text)
{
    if (text.empty())
        return {};
    if (text.size() != kTextLength)
        throw std::runtime_error("Invalid ID string length");
    ID id;
    for (std::size_t k = 0; k < 4; ++k)
        id.m_words[3 - k] = parseGroup(text.substr(k * kGroupLength, kGroupLength));
    return id;
}

void Object::ID::seedGenerator(std::uint32_t userWord, std::string_view seedText)
{
    IDGenerator::global().seed(userWord, seedText);
}

Object::ID Object::ID::generate()
{
    return IDGenerator::global().generate();
}

bool operator<(const Object::ID& a, const Object::ID& b) noexcept
{
    for (std::size_t i = 0; i < 4; ++i) {
        if (a.m_words[i] == b.m_words[i])
            continue;
        // Byte-reversing a word makes its least significant byte the most
        // significant, so one numeric comparison decides byte by byte.
        return __builtin_bswap32(a.m_words[i]) < __builtin_bswap32(b.m_words[i]);
    }
    return false;
}

} // namespace CQ
