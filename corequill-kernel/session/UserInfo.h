#pragma once

#include <string>

namespace CQ {

/// The signed-in account's profile as the account service's sign-in gives
/// it. All texts are empty while nobody has signed in.
struct UserInfo
{
    std::string firstName;
    std::string lastName;
    std::string company;
    /// The account's e-mail address.
    std::string userName;
    /// The address of the account's picture.
    std::string avatar;
    /// Whether the account was made for the user rather than by them; kept
    /// across resets, sent with the first synchronisation's account status.
    bool autoRegistered = false;

    friend bool operator==(const UserInfo& a, const UserInfo& b)
    {
        return a.firstName == b.firstName && a.lastName == b.lastName && a.company == b.company &&
               a.userName == b.userName && a.avatar == b.avatar && a.autoRegistered == b.autoRegistered;
    }
    friend bool operator!=(const UserInfo& a, const UserInfo& b) { return !(a == b); }
};

} // namespace CQ
