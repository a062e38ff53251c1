#pragma once

#include "session/ServerInfo.h"

#include <cstdint>

namespace CQ {

/// Where the session gets its tokens and endpoints: the account-service
/// session implements it. The session calls it with its server mutex held
/// (recursive), so the provider may store its answer with
/// SessionImpl::setServerInfo() on the same thread.
class SessionCredentialsProvider
{
public:
    virtual ~SessionCredentialsProvider() = default;

    /// The server information for `userID`; with `refresh` the provider signs
    /// in to the account service again before answering. A provider that
    /// cannot renew answers with what it holds, empty tokens included.
    [[nodiscard]] virtual ServerInfo getServerInfo(std::int64_t userID, bool refresh) = 0;
};

} // namespace CQ
