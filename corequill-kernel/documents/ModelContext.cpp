#include "documents/ModelContext.h"

#include "documents/DocumentManagerImpl.h"
#include "session/SessionImpl.h"

#include <exception>

namespace CQ::Model {

Result signedInUser(std::int64_t& userID) noexcept
{
    try {
        return SessionImpl::getInstance()->getUserID(userID);
    } catch (const std::exception&) {
        return Result::NotReady;
    }
}

void broadcast(const Event& event) noexcept
{
    try {
        DocumentManagerImpl::getInstance()->broadcast(event);
    } catch (const std::exception&) {
        // The manager is gone at process exit: nobody listens any more.
    }
}

} // namespace CQ::Model
