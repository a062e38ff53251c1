#pragma once

/// Whether the machine can reach the Internet, as the windows and controllers
/// ask before work that needs the servers. NetworkManager answers it in the
/// application; tests hand in a fake. GUI thread.
class ConnectivityProbe
{
public:
    virtual ~ConnectivityProbe() = default;

    [[nodiscard]] virtual bool isConnectedToInternet() = 0;
};
