#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sd {

/// One open connection to one database file.
///
/// Opened read-write, created when missing, in SQLite's serialized threading
/// mode, keyed with SQLCipher when a key is given, and with a busy time-out
/// of 5,000 ms. No PRAGMA is issued: a keyed file uses SQLCipher's default
/// key derivation and page encryption.
///
/// Statements that queries are done with stay prepared on the connection for
/// the next query of the same text (see takeStatement()): a storage's
/// recurring statements are compiled once per connection, not once per use.
///
/// The wrapper has no lock of its own; its owner (a storage) serialises every
/// use of a connection, the transaction depth and the kept statements
/// included. Not copyable.
class database
{
public:
    database() = default;
    /// Opens the path at once, without a key, in SQLite's default threading
    /// mode. Throws db_error "can't open database: <path>" when no handle
    /// comes back.
    explicit database(const std::string& path);
    /// Closes the connection.
    ~database();
    database(const database&) = delete;
    database& operator=(const database&) = delete;

    /// Opens (or creates) the file at the UTF-8 path. A non-empty key is
    /// handed to sqlite3_key; an empty key leaves an ordinary SQLite file. A
    /// wrong key is not detected here: the first statement that reads the
    /// file fails. Throws db_error with SQLite's message, "Can't open
    /// database: <path>" or "Invalid database key!". Returns the result of
    /// setting the busy time-out, which callers may ignore. An earlier
    /// connection of this object is closed first.
    int open(const std::string& path, const std::string& key);
    /// Closes the connection if one is open; close errors are ignored.
    void close() noexcept;

    /// Runs the statements of the text (no rows are returned). Throws
    /// db_error "<SQLite message>, error code: <n>".
    void exec(const std::string& sql);

    /// Nested transactions: only the outermost begin and commit reach SQLite,
    /// inner pairs only count. A commit without a begin does nothing.
    /// rollback() ends the transaction whatever its depth. Each throws as
    /// exec() does; begin() and rollback() after the depth has changed,
    /// commit() before: a COMMIT that fails leaves the transaction open at
    /// depth 1, for the caller to roll back.
    void begin();
    void commit();
    void rollback();
    /// Number of begin() calls not yet matched by commit() (0 after rollback()).
    int transactionDepth() const noexcept { return m_depth; }
    /// True while a transaction is open, by the depth or by SQLite's own
    /// account (which also knows of a transaction the depth lost track of).
    bool inTransaction() const noexcept;

    /// Rows changed by the connection's last INSERT, UPDATE or DELETE; 0
    /// when nothing is open.
    int changes() const noexcept;

    /// True when a table or view of that name exists (temporary ones
    /// included). Throws db_error when the lookup cannot be prepared.
    bool tableExists(const std::string& name);

    /// The row number of the connection's last successful INSERT (64-bit, as
    /// SQLite keeps it); 0 when nothing was inserted or nothing is open.
    std::int64_t lastInsertRowID() const noexcept;

    /// The raw connection for sd::query; null while nothing is open.
    sqlite3* handle() const noexcept { return m_handle; }

    /// For sd::query: a kept statement of exactly this text, now the
    /// caller's, or null when none is kept (the caller prepares one).
    sqlite3_stmt* takeStatement(const std::string& sql) noexcept;
    /// For sd::query: takes back a statement prepared from `sql` on this
    /// connection. It is reset and its parameters cleared, then kept for
    /// the next takeStatement() of that text; one whose last run failed is
    /// finalized instead. At most KeptStatements stay, the least recently
    /// given back going first. close() finalizes them all.
    void keepStatement(std::string sql, sqlite3_stmt* statement) noexcept;
    /// How many statements a connection keeps: more than the distinct texts
    /// of any storage's recurring work, so those stay while one-off texts
    /// (with their values written in) pass through.
    static constexpr std::size_t KeptStatements = 48;
    /// Statements kept now (for tests).
    std::size_t keptStatementCount() const noexcept { return m_kept.size(); }

private:
    bool existsIn(const char* sql, const std::string& name);
    void finalizeKept() noexcept;

    sqlite3* m_handle = nullptr;
    int m_depth = 0;
    // Oldest first.
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_kept;
};

} // namespace sd
