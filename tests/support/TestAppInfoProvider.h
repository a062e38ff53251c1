#pragma once

#include "session/IAppInfoProvider.h"

#include <string>

namespace CQ::Test {

/// The application's answers as tests give them: five fixed, distinct texts.
class TestAppInfoProvider final : public IAppInfoProvider
{
public:
    static constexpr const char* AppVersion = "1.2.0.7-test";
    static constexpr const char* Platform = "Linux";
    static constexpr const char* PlatformVersion = "Debian GNU/Linux 12 (test)";
    static constexpr const char* DeviceName = "test device";
    static constexpr const char* DeviceID = "test-device-id";

    std::string appVersion() const override { return AppVersion; }
    std::string platform() const override { return Platform; }
    std::string platformVersion() const override { return PlatformVersion; }
    std::string deviceName() const override { return DeviceName; }
    std::string deviceID() const override { return DeviceID; }
};

} // namespace CQ::Test
