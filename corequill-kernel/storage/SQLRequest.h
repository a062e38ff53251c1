#pragma once

#include "storage/ContactFilters.h"
#include "storage/DocumentFilters.h"
#include "storage/EventFilters.h"
#include "storage/SQLRequestFilters.h"

#include <string>
#include <string_view>
#include <utility>

namespace CQ {

/// Which rows of one table a caller wants and in which order, as two SQL
/// texts: a condition (without WHERE) and an ordering list (without ORDER
/// BY). Empty parts mean every row and the natural order; "1=0" is the
/// request that matches nothing. T is a tag (SelectEvents, SelectDocuments,
/// SelectContacts) that keeps requests of different tables apart.
///
/// Requests are plain values: build them with the named constructors of
/// SQLRequestFilters<T>, combine them with && and ||, and let a storage put
/// its SELECT or DELETE in front with render(). Any text from a user reaches
/// a request only through escapeQuotes() (and escapePattern() for patterns).
template <class T>
class SQLRequest : public SQLRequestFilters<T>
{
public:
    SQLRequest() = default;
    explicit SQLRequest(std::string whereText, std::string orderText = {})
        : where(std::move(whereText))
        , order(std::move(orderText))
    {}

    /// a and b joined: conditions by AND (or by OR with useOr), each in
    /// parentheses; orderings by ", ". Equal parts are not repeated and an
    /// empty side gives the other side alone; a's parts come first.
    static SQLRequest combine(const SQLRequest& a, const SQLRequest& b, bool useOr)
    {
        SQLRequest result;
        if (a.where == b.where || b.where.empty())
            result.where = a.where;
        else if (a.where.empty())
            result.where = b.where;
        else
            result.where = "(" + a.where + (useOr ? ") OR (" : ") AND (") + b.where + ")";

        if (a.order == b.order || b.order.empty())
            result.order = a.order;
        else if (a.order.empty())
            result.order = b.order;
        else
            result.order = a.order + ", " + b.order;
        return result;
    }

    /// The prefix, then " WHERE " and the condition, then " ORDER BY " and the
    /// ordering, each only when not empty.
    static std::string render(const std::string& prefix, const SQLRequest& request)
    {
        std::string statement = prefix;
        if (!request.where.empty())
            statement += " WHERE " + request.where;
        if (!request.order.empty())
            statement += " ORDER BY " + request.order;
        return statement;
    }

    /// The text with the escape character put before every "_", "%", "?",
    /// "*" and escape character, so a LIKE pattern with " ESCAPE '<escape>'"
    /// matches it literally. Single quotes are left to escapeQuotes().
    static std::string escapePattern(std::string_view text, char escape)
    {
        std::string escaped;
        escaped.reserve(text.size());
        for (const char c : text) {
            if (c == '_' || c == '%' || c == '?' || c == '*' || c == escape)
                escaped += escape;
            escaped += c;
        }
        return escaped;
    }

    /// The text with GLOB's wildcards "*", "?" and "[" each put inside
    /// brackets, so a GLOB pattern matches them literally (GLOB has no escape
    /// character). Single quotes are left to escapeQuotes().
    static std::string escapeGlob(std::string_view text)
    {
        std::string escaped;
        escaped.reserve(text.size());
        for (const char c : text) {
            if (c == '*' || c == '?' || c == '[') {
                escaped += '[';
                escaped += c;
                escaped += ']';
            } else {
                escaped += c;
            }
        }
        return escaped;
    }

    /// The text with every single quote doubled, for use between single
    /// quotes in SQL.
    static std::string escapeQuotes(std::string_view text)
    {
        std::string escaped;
        escaped.reserve(text.size());
        for (const char c : text) {
            if (c == '\'')
                escaped += '\'';
            escaped += c;
        }
        return escaped;
    }

    /// What follows a column name to search it for the text: with exact,
    /// "='<text>'" plus " COLLATE NOCASE" unless caseSensitive; else with
    /// caseSensitive " GLOB '*<text>*'" (wildcards literal); else
    /// " LIKE '%<text>%' ESCAPE '\'" (pattern characters literal, ASCII
    /// letters without regard to case). The text is escaped for each form.
    static std::string textMatch(std::string_view text, bool caseSensitive, bool exact)
    {
        if (exact)
            return "='" + escapeQuotes(text) + (caseSensitive ? "'" : "' COLLATE NOCASE");
        if (caseSensitive)
            return " GLOB '*" + escapeQuotes(escapeGlob(text)) + "*'";
        return " LIKE '%" + escapeQuotes(escapePattern(text, '\\')) + "%' ESCAPE '\\'";
    }

    friend SQLRequest operator&&(const SQLRequest& a, const SQLRequest& b)
    {
        return &a == &b ? a : combine(a, b, false);
    }
    friend SQLRequest operator||(const SQLRequest& a, const SQLRequest& b)
    {
        return &a == &b ? a : combine(a, b, true);
    }
    friend bool operator==(const SQLRequest& a, const SQLRequest& b)
    {
        return a.where == b.where && a.order == b.order;
    }
    friend bool operator!=(const SQLRequest& a, const SQLRequest& b) { return !(a == b); }

    /// The condition, without the keyword WHERE.
    std::string where;
    /// The ordering list, without the keywords ORDER BY.
    std::string order;
};

} // namespace CQ
