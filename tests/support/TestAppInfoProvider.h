/*
 * Answers the application's questions with constants, except for the device's ID and name, which
 * are held per object. Two providers built with different device values therefore look like two
 * devices running the same application on the same platform.
 */
#pragma once

#include "session/IAppInfoProvider.h"

#include <string>
#include <utility>

namespace CQ::Test {

/// The application's answers as tests give them: five fixed, distinct texts;
/// a test that plays several devices names each.
class TestAppInfoProvider final : public IAppInfoProvider
{
public:
    TestAppInfoProvider() = default;
    TestAppInfoProvider(std::string deviceID, std::string deviceName)
        : m_deviceID(std::move(deviceID))
        , m_deviceName(std::move(deviceName))
    {}

    static constexpr const char* AppVersion = "1.2.0.7-test";
    static constexpr const char* Platform = "Linux";
    static constexpr const char* PlatformVersion = "Debian GNU/Linux 12 (test)";
    static constexpr const char* DeviceName = "test device";
    static constexpr const char* DeviceID = "test-device-id";

    std::string appVersion() const override { return AppVersion; }
    std::string platform() const override { return Platform; }
    std::string platformVersion() const override { return PlatformVersion; }
    std::string deviceName() const override { return m_deviceName; }
    std::string deviceID() const override { return m_deviceID; }

private:
    // These defaults serve the default constructor; the two-argument one replaces both, so a test
    // naming a device must give the ID first and then the name.
    std::string m_deviceID = DeviceID;
    std::string m_deviceName = DeviceName;
};

} // namespace CQ::Test
