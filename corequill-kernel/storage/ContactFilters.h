#pragma once

#include "records/DocumentParticipant.h"
#include "storage/SQLRequestFilters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CQ {

/// Requests over the Contacts table (columns accountStatus, email, userID,
/// firstName, lastName). Texts reach the SQL only as quoted literals with
/// their single quotes doubled; search texts are also escaped as patterns.
/// An empty list or search selects nothing ("1=0").
template <>
struct SQLRequestFilters<SelectContacts>
{
    using Request = SQLRequest<SelectContacts>;

    /// Rows whose status number (low byte of accountStatus) has its bit set
    /// in statusBits (bit n selects status n); 0xFF selects every status.
    static Request byAccountStatuses(std::uint8_t statusBits);
    /// base AND a status condition: every status ("accountStatus<=255") for a
    /// status below 256, else rows carrying all its flag bits above the low
    /// byte. The base request's parts come first.
    static Request byAccountStatus(const Request& base, std::uint32_t status);
    /// Rows with one of the e-mail addresses.
    static Request byEmails(const std::vector<std::string>& addresses);
    /// Rows matching one of the participants: by user number (kind 1) or by
    /// e-mail address (kind 2); identifiers of other kinds match nothing.
    static Request byUsers(const std::vector<DocumentParticipant::ID>& users);
    /// Rows whose first name (bit 0x01), last name (0x02) or e-mail (0x04)
    /// contain the text. Not exact, not case-sensitive: LIKE with the
    /// pattern characters escaped; case-sensitive: GLOB with its wildcards
    /// taken literally; exact: equality, case-insensitive unless asked.
    static Request bySearchText(const std::string& text, bool caseSensitive, bool exact,
                                std::uint8_t columnBits);
    /// Order only: 0 "firstName", 1 "lastName", 2 "firstName, lastName",
    /// 3 "lastName, firstName", 4 "email", then " DESC" or " ASC" (which binds
    /// to the last column only). Another column gives no order.
    static Request orderBy(int column, bool descending);
};

} // namespace CQ
