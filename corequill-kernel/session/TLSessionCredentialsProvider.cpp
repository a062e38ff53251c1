#include "session/TLSessionCredentialsProvider.h"

#include "session/TLAuthSession.h"

namespace CQ {

ServerInfo TLSessionCredentialsProvider::getServerInfo(std::int64_t, bool refresh)
{
    // A failed renewal leaves the held information as it was; the session
    // asks again on its next request.
    if (refresh)
        (void)TLAuthSession::relogin();
    return TLAuthSession::serverInfo();
}

} // namespace CQ
