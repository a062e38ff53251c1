#pragma once

#include <cstddef>

namespace CQ {

/// Tags naming the table a request selects from; requests combine only with
/// requests of the same tag.
struct SelectEvents
{};
struct SelectDocuments
{};
struct SelectContacts
{};

template <class T>
class SQLRequest;

/// The named constructors of SQLRequest<T>, one specialisation per table;
/// SQLRequest<T> derives from it, so they are called as
/// SQLRequest<SelectContacts>::byEmails(...). A table without filters gets
/// this empty primary template.
template <class T>
struct SQLRequestFilters
{};

/// Longest list of values that a filter writes as a chain of OR terms.
/// Longer lists are written as IN (...) lists: SQLite refuses expression
/// trees deeper than 1,000 terms, and callers pass thousands of identifiers.
inline constexpr std::size_t SQLOrChainLimit = 100;

} // namespace CQ
