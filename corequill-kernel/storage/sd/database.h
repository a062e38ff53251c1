#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace sd {

/// One open connection to one database file.
///
/// Opened read-write, created when missing, in SQLite's serialized threading
/// mode, keyed with SQLCipher when a key is given, and with a busy time-out
/// of 5,000 ms. No PRAGMA is issued: a keyed file uses SQLCipher's default
/// key derivation and page encryption.
///
/// The wrapper has no lock of its own; its owner (a storage) serialises every
/// use of a connection, the transaction depth included. Not copyable.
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

private:
    bool existsIn(const char* sql, const std::string& name);

    sqlite3* m_handle = nullptr;
    int m_depth = 0;
};

} // namespace sd
