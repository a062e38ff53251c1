#pragma once

#include <string>

namespace CQ::Soak {

/// What a device process is told on its command line by the soak run.
struct DeviceArguments
{
    std::string profile;
    std::string login;
    std::string password;
    /// Its own folder: data/, work/ and the images it draws.
    std::string folder;
    /// The device identifier; empty when `settings` names the settings
    /// record whose identifier the device takes, as the application does.
    std::string deviceID;
    /// The PDF every new document is made from.
    std::string pdf;
    /// The application's settings record (a file) of this device's user
    /// profile; empty: none.
    std::string settings;
};

/// One device: signs in through the server profile with the kernel only,
/// writes "ready" on its protocol channel once the first pass is over, then
/// answers one command line with one reply line until "quit" or the end of
/// its input. The protocol channel is the standard output it was started
/// with; anything else the process prints goes to standard error. Returns
/// the process's exit code.
int runDevice(const DeviceArguments& arguments);

} // namespace CQ::Soak
