#pragma once

#include "records/DocumentParticipant.h"

#include <cstdint>
#include <string>
#include <utility>

namespace CQ {

/// One contact of the address book, or a person cached by a user lookup.
struct ContactInfo
{
    /// Low 8 bits of accountStatus.
    enum AccountStatus : std::uint32_t
    {
        AccountUnknown = 0,
        AccountRegistered = 1,
        AccountAutoRegistered = 2,
        AccountConfirmed = 3,
        AccountNotAUser = 7,
    };
    static constexpr std::uint32_t AccountStatusMask = 0xff;
    /// Origin bit: the row was cached by a user lookup.
    static constexpr std::uint32_t LookupOrigin = 256;

    /// The contact's number in the product's address book; 0 when none.
    std::int64_t recordID = 0;
    std::string firstName;
    std::string lastName;
    std::string company;
    std::string email;
    std::string avatarURL;
    std::uint32_t accountStatus = AccountUnknown;
    /// The person as a user number (kind 1) or as an e-mail address (kind 2).
    DocumentParticipant::ID user;

    ContactInfo() = default;
    ContactInfo(DocumentParticipant::ID user, std::int64_t recordID, std::string firstName,
                std::string lastName, std::string company, std::string email, std::string avatarURL,
                std::uint32_t accountStatus)
        : recordID(recordID)
        , firstName(std::move(firstName))
        , lastName(std::move(lastName))
        , company(std::move(company))
        , email(std::move(email))
        , avatarURL(std::move(avatarURL))
        , accountStatus(accountStatus)
        , user(std::move(user))
    {}
    ContactInfo(std::string firstName, std::string lastName, std::string company, std::string email,
                std::string avatarURL)
        : ContactInfo(DocumentParticipant::ID(), 0, std::move(firstName), std::move(lastName),
                      std::move(company), std::move(email), std::move(avatarURL), AccountUnknown)
    {}

    friend bool operator==(const ContactInfo& a, const ContactInfo& b)
    {
        return a.recordID == b.recordID && a.firstName == b.firstName && a.lastName == b.lastName &&
               a.company == b.company && a.email == b.email && a.avatarURL == b.avatarURL &&
               a.accountStatus == b.accountStatus && a.user == b.user;
    }
    friend bool operator!=(const ContactInfo& a, const ContactInfo& b) { return !(a == b); }
};

} // namespace CQ
