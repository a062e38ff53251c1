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

DocumentParticipant::ID actingParticipant()
{
    try {
        return DocumentParticipant::ID::fromUser(SessionImpl::getInstance()->userID());
    } catch (const std::exception&) {
        return DocumentParticipant::noParticipant();
    }
}

void broadcast(const Event& event) noexcept
{
    try {
        DocumentManagerImpl::getInstance()->broadcast(event);
    } catch (...) {
        // Nothing may leave this noexcept call. The manager is gone at process
        // exit (nobody listens any more), or a listener threw: the listeners
        // not reached yet miss this event.
    }
}

} // namespace CQ::Model
