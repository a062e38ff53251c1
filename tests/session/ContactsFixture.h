#pragma once

#include "protocol/HttpRequestSettings.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "support/JsonActionPeer.h"
#include "support/KernelSessionFixture.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {
class ContactsHelper;

/// Failure messages name every field of a card.
void PrintTo(const ContactInfo& contact, std::ostream* out);
} // namespace CQ

namespace CQ::Test {

/// One contact event as a listener of the contacts service received it.
struct ContactEventCopy
{
    int kind = 0;
    std::vector<ContactInfo> contacts;
    std::vector<DocumentParticipant::ID> users;
};

/// Base of the contacts service's tests: user 42 signed in (state 1), the
/// six storages open on plain files, the event pump reset, and two JSON
/// peers, one for the account service and one for the product API, named in
/// the service settings. The session holds token "t1"; the credentials
/// provider answers "t1", and "t2" when asked to renew; the protocol peer
/// takes "t1", so saved and removed contacts are pushed to it (120, 121).
/// The product API answers "get_contacts" (which the pushes of contact rows
/// ask) with the address book stored here, unless a test answers otherwise.
/// getUniqueToken's clock reads FixedTime. A listener registered with the
/// Contacts facade for 15 and 16 copies every event.
///
/// TearDown unregisters the listener, restores the clock, resets the pump,
/// and the session fixture brings the settings back with empty endpoints.
class ContactsFixture : public ::testing::Test
{
protected:
    static constexpr std::int64_t UserID = 42;
    static constexpr std::int64_t FixedTime = 1700000000;
    static constexpr const char* FirstToken = "t1";
    static constexpr const char* RenewedToken = "t2";
    static constexpr const char* ServiceID = "org.example.quill.test";

    void SetUp() override;
    void TearDown() override;

    KernelSessionFixture& kernel() { return *m_kernel; }
    JsonActionPeer& account() { return m_account; }
    JsonActionPeer& product() { return m_product; }
    static std::shared_ptr<ContactsHelper> service();

    /// The bodies `peer` received for `action`, in arrival order.
    static std::vector<nlohmann::json> requestsOf(const JsonActionPeer& peer, const std::string& action);
    /// The actions `peer` received, in arrival order.
    static std::vector<std::string> actionsOf(const JsonActionPeer& peer);
    /// `body` (with "response" `code` added) as the peer's answer.
    static HttpTestResponse reply(int code, nlohmann::json body = nlohmann::json::object());

    /// The events the facade's listener received so far.
    std::vector<ContactEventCopy> events() const;
    /// The path of the storage's database file `name` ("c", "e", ...).
    std::string databaseFile(const std::string& name);
    /// Every stored row as "email|userID|recordID|firstName|accountStatus"
    /// (the stored status with its origin bits), sorted, read from the file.
    std::vector<std::string> storedRows();
    /// Stores `contact` with `originBits` straight into the contacts storage.
    void store(const ContactInfo& contact, std::uint32_t originBits = 0);
    /// Waits (10 s) until the protocol peer received a request of `type`.
    [[nodiscard]] bool waitForMessage(int type);

private:
    class EventCopier;

    std::optional<KernelSessionFixture> m_kernel;
    JsonActionPeer m_account{HttpRequestSettings::defaultApplicationKey()};
    JsonActionPeer m_product{HttpRequestSettings::defaultApplicationKey()};
    std::shared_ptr<EventCopier> m_listener;
};

} // namespace CQ::Test
