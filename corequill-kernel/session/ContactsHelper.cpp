#include "session/ContactsHelper.h"

namespace CQ {

std::string ContactsHelper::getUniqueToken(std::int64_t)
{
    return {};
}

} // namespace CQ
