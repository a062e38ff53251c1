#include "export/LocalDate.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace CQ {

std::string formatLocalDate(std::int64_t seconds)
{
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "dates need a 64-bit time_t");
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r: exports run concurrently, and localtime shares one buffer.
    if (localtime_r(&time, &local) == nullptr)
        return {};

    // The classic locale's month abbreviations are the English ones.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&local, "%b %d %Y");
    return out.str();
}

} // namespace CQ
