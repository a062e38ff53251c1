#pragma once

#include <string>

/// What the kernel asks the application about itself: the account service's
/// sign-in carries all five answers, registration the first three. The
/// application implements it (its settings store) and hands it over once at
/// start-up (TLAuthSession::setAppInfoProvider()). Answers are UTF-8 texts;
/// they are asked on the interface's threads and on kernel threads (token
/// renewals), so an implementation answers from any thread without blocking
/// and without calling back into the kernel.
class IAppInfoProvider
{
public:
    virtual ~IAppInfoProvider() = default;

    /// The client version, sent as "appversion".
    [[nodiscard]] virtual std::string appVersion() const = 0;
    /// The platform, sent as "platform".
    [[nodiscard]] virtual std::string platform() const = 0;
    /// A description of the operating system, sent as "platformversion".
    [[nodiscard]] virtual std::string platformVersion() const = 0;
    /// The device's name, sent as "device".
    [[nodiscard]] virtual std::string deviceName() const = 0;
    /// The device's identifier, sent as "deviceid".
    [[nodiscard]] virtual std::string deviceID() const = 0;
    /// deviceID() under the interface's other spelling.
    [[nodiscard]] std::string deviceId() const { return deviceID(); }
};
