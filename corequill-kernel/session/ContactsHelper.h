#pragma once

#include "foundation/Shareton.h"

#include <cstdint>
#include <string>

namespace CQ {

/// The kernel's side of the signed-in user's contacts: for now only the
/// invitation token that a document invitation carries for a registered
/// user. A later change makes this class the contacts service, with the
/// address book and the account service's questions about other people;
/// until then no token is known and invitations go without one.
///
/// Thread-safety: called from any thread; holds no state.
class ContactsHelper : public Shareton<ContactsHelper>
{
public:
    /// The token that names the user `userID` in an invitation; the empty
    /// text when none is known (always, for now).
    [[nodiscard]] std::string getUniqueToken(std::int64_t userID);

private:
    friend class Shareton<ContactsHelper>;
    ContactsHelper() = default;
};

} // namespace CQ
