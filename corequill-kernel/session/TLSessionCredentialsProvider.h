#pragma once

#include "session/SessionCredentialsProvider.h"

#include <cstdint>

namespace CQ {

/// How the kernel session renews its tokens through the account-service
/// session: held by TLAuthSessionImpl and handed to the session by its
/// login(). Has no state of its own.
class TLSessionCredentialsProvider final : public SessionCredentialsProvider
{
public:
    /// With `refresh`, first signs in again with the saved login and
    /// password (TLAuthSession::relogin(), whose result is not looked at);
    /// then the account session's server information. `userID` is not used.
    /// Runs on the renewing thread inside the session's server mutex, and
    /// blocks it for the exchange. After process exit has begun: an empty
    /// answer, nothing sent.
    [[nodiscard]] ServerInfo getServerInfo(std::int64_t userID, bool refresh) override;
};

} // namespace CQ
