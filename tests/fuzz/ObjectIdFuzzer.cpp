// Identifier text parsing. Every text of 0 or 32 characters parses, any other
// length throws the length error and nothing else; the text form of whatever
// was parsed reads back as the same identifier, and a text of hex digits is
// its own text form once lower-cased.

#include "FuzzCheck.h"
#include "foundation/Object.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;
    using ID = CQ::Object::ID;

    const std::string text = CQ::Fuzz::text(data, size);
    ID id;
    try {
        id = ID::fromString(text);
    } catch (const std::runtime_error& error) {
        check(size != 0 && size != 32, "only a length other than 0 or 32 throws");
        check(std::string_view(error.what()) == "Invalid ID string length", "the length error's text");
        return 0;
    }
    check(size == 0 || size == 32, "a length other than 0 or 32 throws");
    check(size != 0 || id.isZero(), "the empty text gives the zero identifier");

    const std::string written = id.toString();
    check(written.size() == 32, "the text form has 32 characters");
    check(ID::fromString(written) == id, "the text form reads back as the same identifier");
    check(ID::fromHalves(id.high(), id.low()) == id, "the protocol halves keep all 128 bits");

    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (size == 32 && std::all_of(text.begin(), text.end(), isHex)) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        check(written == lower, "hex text round-trips through the text form");
    }
    return 0;
}
