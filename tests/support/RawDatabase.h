#pragma once

#include "storage/sd/database.h"
#include "storage/sd/query.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace CQ::Test {

/// Storage keys for tests that open keyed (SQLCipher) databases.
///
/// The storage hands its key to SQLCipher as it is. A key of the form
/// x'<64 hex digits>' (the x and the single quotes included) is taken as the
/// 256-bit page key itself; any other text is a passphrase that SQLCipher
/// first stretches with its key derivation, which costs a noticeable part of
/// a second per opened file in a sanitized debug build. Tests use the raw form
/// unless the derivation is what they are about.
inline std::string rawStorageKey()
{
    return "x'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'";
}

/// A raw key other than rawStorageKey(), for "wrong key" cases.
inline std::string otherRawStorageKey()
{
    return "x'fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210'";
}

/// A connection of its own to a database file, as another program would open
/// it: tests use it to prepare or spoil a file behind a storage's back and to
/// read what a storage wrote. Make one per step, e.g.
///
///     RawDatabase(path).exec("DROP TRIGGER refuse");
///     EXPECT_EQ(RawDatabase(path).text("SELECT COUNT(*) FROM T", "(no row)"), "1");
///
/// so the connection is closed again (and holds no lock) once the step is
/// done. The static overloads read through a connection the caller already
/// holds.
///
/// Header-only: test_support stays free of the storage floor, and every test
/// that includes this links CQ::storage anyway. Reads throw sd::db_error as
/// sd::query does.
class RawDatabase
{
public:
    /// Opens (or creates) the file; a non-empty key is the storage key, in
    /// either form (see rawStorageKey()).
    explicit RawDatabase(const std::string& path, const std::string& key = std::string())
    {
        m_db.open(path, key);
    }

    /// Runs the statements of the text.
    void exec(const std::string& sql) { m_db.exec(sql); }

    /// The first column of the first row as text; `missing` when there is no
    /// row or the value is NULL.
    std::string text(const std::string& sql, const std::string& missing) { return text(m_db, sql, missing); }
    /// The first column of every row as text; `null` for a NULL value.
    std::vector<std::string> column(const std::string& sql, const std::string& null)
    {
        return column(m_db, sql, null);
    }
    /// Every row, its columns as text joined by '|'; `null` for a NULL value.
    std::vector<std::string> rows(const std::string& sql, const std::string& null)
    {
        return rows(m_db, sql, null);
    }

    static std::string text(sd::database& db, const std::string& sql, const std::string& missing)
    {
        sd::query q(db);
        q << sql;
        std::string value = missing;
        if (q.step())
            q >> value;
        return value;
    }
    /// The first column of the first row as a number; `missing` when there is
    /// no row.
    static std::int64_t integer(sd::database& db, const std::string& sql, std::int64_t missing)
    {
        sd::query q(db);
        q << sql;
        std::int64_t value = missing;
        if (q.step())
            q >> value;
        return value;
    }
    static std::vector<std::string> column(sd::database& db, const std::string& sql, const std::string& null)
    {
        sd::query q(db);
        q << sql;
        std::vector<std::string> values;
        while (q.step()) {
            std::string value = null;
            q >> value;
            values.push_back(value);
        }
        return values;
    }
    static std::vector<std::string> rows(sd::database& db, const std::string& sql, const std::string& null)
    {
        sd::query q(db);
        q << sql;
        std::vector<std::string> rows;
        while (q.step()) {
            std::string row;
            for (int i = 0, n = q.columnCount(); i < n; ++i) {
                std::string value = null;
                q >> value;
                row += (i ? "|" : "") + value;
            }
            rows.push_back(row);
        }
        return rows;
    }

    /// The connection, for statements with bound values.
    sd::database& connection() { return m_db; }

private:
    sd::database m_db;
};

/// What the system's sqlite3 tool (which knows no storage key) prints for
/// ".tables" on the file, its errors included: the file as another program
/// sees it.
inline std::string sqliteToolOutput(const std::string& path)
{
    const std::string command = "sqlite3 '" + path + "' .tables 2>&1";
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

} // namespace CQ::Test
