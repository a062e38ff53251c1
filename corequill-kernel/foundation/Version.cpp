#include "foundation/Version.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace CQ::Version {

namespace {

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Where the trailing dotted number ("1.10" of "CoreQuill Kernel 1.10")
// begins: the longest suffix of digit groups joined by single dots. The
// text's length when it does not end with a digit.
std::size_t numberStart(std::string_view text) noexcept
{
    std::size_t start = text.size();
    std::size_t pos = text.size();
    for (;;) {
        const std::size_t groupEnd = pos;
        while (pos > 0 && isDigit(text[pos - 1]))
            --pos;
        if (pos == groupEnd)
            return start;
        start = pos;
        // Only a dot with a digit before it joins another group.
        if (pos < 2 || text[pos - 1] != '.' || !isDigit(text[pos - 2]))
            return start;
        --pos;
    }
}

// One part of a dotted number, compared by value however many digits it
// has: leading zeros do not count, more digits are more, then digit by digit.
int comparePart(std::string_view a, std::string_view b) noexcept
{
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The dotted numbers part by part; a list that begins the other is below it.
int compareNumbers(std::string_view a, std::string_view b) noexcept
{
    for (;;) {
        const std::size_t aDot = a.find('.');
        const std::size_t bDot = b.find('.');
        if (const int order = comparePart(a.substr(0, aDot), b.substr(0, bDot)); order != 0)
            return order;
        if (aDot == std::string_view::npos || bDot == std::string_view::npos) {
            if (aDot == bDot)
                return 0;
            return aDot == std::string_view::npos ? -1 : 1;
        }
        a.remove_prefix(aDot + 1);
        b.remove_prefix(bDot + 1);
    }
}

int sign(int order) noexcept
{
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace

int schemaVersion() noexcept
{
    return 1;
}

std::string clientVersion()
{
    return versionText(1, 1);
}

std::string kernelVersion()
{
    return versionText(1, 2);
}

std::string versionText(int major, int minor)
{
    return "CoreQuill Kernel " + std::to_string(major) + "." + std::to_string(minor);
}

int compare(const std::string& a, const std::string& b) noexcept
{
    const std::string_view aText(a);
    const std::string_view bText(b);
    const std::size_t aStart = numberStart(aText);
    const std::size_t bStart = numberStart(bText);
    if (aStart < aText.size() && bStart < bText.size() &&
        aText.substr(0, aStart) == bText.substr(0, bStart)) {
        if (const int order = compareNumbers(aText.substr(aStart), bText.substr(bStart)); order != 0)
            return sign(order);
    }
    // Character traits compare as unsigned bytes, the shorter text first.
    return sign(aText.compare(bText));
}

} // namespace CQ::Version
