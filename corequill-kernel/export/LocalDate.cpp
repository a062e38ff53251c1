#include "export/LocalDate.h"

#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace CQ {

std::locale userDateLocale()
{
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

std::string formatLocalDate(std::int64_t seconds)
{
    return formatLocalDate(seconds, userDateLocale());
}

std::string formatLocalDate(std::int64_t seconds, const std::locale& locale)
{
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "dates need a 64-bit time_t");
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r: exports run concurrently, and localtime shares one buffer.
    if (localtime_r(&time, &local) == nullptr)
        return {};

    std::ostringstream out;
    out.imbue(locale);
    std::use_facet<std::time_put<char>>(locale).put(out, out, ' ', &local, 'x');
    return out.str();
}

} // namespace CQ
