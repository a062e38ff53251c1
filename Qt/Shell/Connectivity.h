#pragma once

/// Whether the machine is online, for the application's connectivity check:
/// true when the active server profile says to assume it (loopback servers),
/// else when some network interface other than loopback is up, running and
/// has an address. Any thread.
class Connectivity
{
public:
    [[nodiscard]] static bool isOnline();
};
