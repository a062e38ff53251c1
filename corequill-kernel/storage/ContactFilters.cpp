/*
 * Builds WHERE conditions and orderings for the Contacts table as SQL text wrapped in Request
 * objects; nothing here runs a statement. The list, bit-set and search filters turn their
 * arguments into terms joined with OR, and input that can match no row yields an always-false
 * condition rather than an empty one. Values are written into the SQL instead of being bound as
 * parameters, so texts must be escaped first. ContactsStorage renders such requests into its
 * DELETE and SELECT statements.
 */
#include "storage/ContactFilters.h"

#include "storage/SQLRequest.h"

#include <string_view>

namespace CQ {

namespace {

using Request = SQLRequest<SelectContacts>;

const char* const kNothing = "1=0";
// Flags sit above the low byte, so a row carrying one has a value of at least 256 and fails this
// test: it selects unflagged rows, whatever their status number.
const char* const kEveryStatus = "accountStatus<=255";

std::string quoted(std::string_view text)
{
    return "'" + Request::escapeQuotes(text) + "'";
}

// "column IN (v1,v2,...)" for values already written as SQL literals.
std::string inList(const char* column, const std::vector<std::string>& literals)
{
    std::string term = std::string(column) + " IN (";
    for (std::size_t i = 0; i < literals.size(); ++i) {
        if (i > 0)
            term += ',';
        term += literals[i];
    }
    return term + ")";
}

} // namespace

Request SQLRequestFilters<SelectContacts>::byAccountStatuses(std::uint8_t statusBits)
{
    if (statusBits == 0)
        return Request(kNothing);
    if (statusBits == 0xFF)
        return Request(kEveryStatus);
    std::string where;
    // Bit n adds a comparison with n: 0x05 gives "accountStatus=0 OR accountStatus=2".
    for (int n = 0; n < 8; ++n) {
        if ((statusBits & (1u << n)) == 0)
            continue;
        if (!where.empty())
            where += " OR ";
        where += "accountStatus=" + std::to_string(n);
    }
    return Request(where);
}

Request SQLRequestFilters<SelectContacts>::byAccountStatus(const Request& base, std::uint32_t status)
{
    std::string condition = kEveryStatus;
    if (status >= 256) {
        // The low byte is dropped and the flags must all be present: status 0x302 leaves 768 and
        // gives "(accountStatus&768)=768".
        const std::string flags = std::to_string(status & ~std::uint32_t{0xFF});
        condition = "(accountStatus&" + flags + ")=" + flags;
    }
    return Request::combine(base, Request(condition), false);
}

Request SQLRequestFilters<SelectContacts>::byEmails(const std::vector<std::string>& addresses)
{
    if (addresses.empty())
        return Request(kNothing);
    // SQLite limits the depth of an expression tree, and a chain of ORs deepens it with each term.
    // An IN list stays flat, so long lists take that form; it selects the same rows.
    if (addresses.size() > SQLOrChainLimit) {
        std::vector<std::string> literals;
        literals.reserve(addresses.size());
        for (const auto& address : addresses)
            literals.push_back(quoted(address));
        return Request(inList("email", literals));
    }
    std::string where;
    for (const auto& address : addresses) {
        if (!where.empty())
            where += " OR ";
        where += "email=" + quoted(address);
    }
    return Request(where);
}

Request SQLRequestFilters<SelectContacts>::byUsers(const std::vector<DocumentParticipant::ID>& users)
{
    using ID = DocumentParticipant::ID;
    if (users.size() > SQLOrChainLimit) {
        std::vector<std::string> numbers;
        std::vector<std::string> emails;
        for (const auto& user : users) {
            if (user.kind == ID::UserKind)
                numbers.push_back(std::to_string(user.userID));
            else if (user.kind == ID::EmailKind)
                emails.push_back(quoted(user.email));
        }
        std::string where;
        if (!numbers.empty())
            where = inList("userID", numbers);
        if (!emails.empty())
            where += (where.empty() ? "" : " OR ") + inList("email", emails);
        // The condition is still empty here when the list held only identifiers of other kinds,
        // which must select nothing.
        return Request(where.empty() ? kNothing : where);
    }
    std::string where;
    for (const auto& user : users) {
        std::string term;
        if (user.kind == ID::UserKind)
            term = "userID=" + std::to_string(user.userID);
        else if (user.kind == ID::EmailKind)
            term = "email=" + quoted(user.email);
        else
            continue;
        if (!where.empty())
            where += " OR ";
        where += term;
    }
    return Request(where.empty() ? kNothing : where);
}

Request SQLRequestFilters<SelectContacts>::bySearchText(const std::string& text, bool caseSensitive,
                                                        bool exact, std::uint8_t columnBits)
{
    static const struct
    {
        std::uint8_t bit;
        const char* column;
    } kColumns[] = {{0x01, "firstName"}, {0x02, "lastName"}, {0x04, "email"}};

    // Bits outside the three columns are ignored; without this test a set such as 0x08 would leave
    // the condition empty.
    if (text.empty() || (columnBits & 0x07) == 0)
        return Request(kNothing);

    // Operator and escaped literal do not depend on the column, so they are built once and
    // appended to each chosen column name.
    const std::string match = Request::textMatch(text, caseSensitive, exact);

    std::string where;
    for (const auto& column : kColumns) {
        if ((columnBits & column.bit) == 0)
            continue;
        if (!where.empty())
            where += " OR ";
        where += column.column + match;
    }
    return Request(where);
}

Request SQLRequestFilters<SelectContacts>::orderBy(int column, bool descending)
{
    static const char* const kOrders[] = {"firstName", "lastName", "firstName, lastName",
                                          "lastName, firstName", "email"};
    // Keeps the index inside kOrders, whose entries follow the column numbers 0 to 4.
    if (column < 0 || column > 4)
        return Request();
    return Request(std::string(), std::string(kOrders[column]) + (descending ? " DESC" : " ASC"));
}

} // namespace CQ
