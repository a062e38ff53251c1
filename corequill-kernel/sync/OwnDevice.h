#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace CQ {

/// This device as the server names the maker of each of its events: the
/// signed-in user and the device identifier this device's requests carry.
/// An event the server made for a request of this device of this user is
/// its own echo: its change holds here already, and it answers for the row
/// that sent it. The one place that tells an own echo from an event of
/// another device (or of this user on another device).
class OwnDevice
{
public:
    OwnDevice(std::int64_t userID, std::string deviceID)
        : m_userID(userID)
        , m_deviceID(std::move(deviceID))
    {}

    /// Whether this device of this user made `event`, a server event
    /// (absent fields read as the empty text and 0).
    template <typename ServerEvent>
    [[nodiscard]] bool made(const ServerEvent& event) const
    {
        return event.device_id() == m_deviceID && event.user_id() == m_userID;
    }

    [[nodiscard]] std::int64_t userID() const noexcept { return m_userID; }
    [[nodiscard]] const std::string& deviceID() const noexcept { return m_deviceID; }

private:
    std::int64_t m_userID = 0;
    std::string m_deviceID;
};

} // namespace CQ
