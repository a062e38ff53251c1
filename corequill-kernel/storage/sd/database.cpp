/*
 * Wraps one SQLite connection, counts nested transactions on it and keeps finished statements for
 * reuse. A query takes a statement out of the kept list, owns it while it runs and gives it back,
 * so one statement is never in two hands. Failures of SQLite calls are mostly raised as db_error,
 * while close() and the statement keeping are noexcept.
 */
#include "storage/sd/database.h"

#include "storage/sd/db_error.h"

#include <iterator>
#include <sqlcipher/sqlite3.h>

namespace sd {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr int kBusyTimeoutMs = 5000;

} // namespace

database::database(const std::string& path)
{
    sqlite3_open(path.c_str(), &m_handle);
    if (!m_handle)
        throw db_error("can't open database: " + path);
}

database::~database()
{
    close();
}

int database::open(const std::string& path, const std::string& key)
{
    close();
    const int rc = sqlite3_open_v2(path.c_str(), &m_handle, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so the exception is built before close() releases
        // the handle.
        db_error error(sqlite3_errmsg(m_handle));
        close();
        throw error;
    }
    if (!m_handle)
        throw db_error("Can't open database: " + path);
    // The key has to be set before any statement touches the file, so this directly follows the
    // opening.
    if (!key.empty() && sqlite3_key(m_handle, key.data(), static_cast<int>(key.size())) != SQLITE_OK)
        throw db_error("Invalid database key!");
    return sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
}

void database::close() noexcept
{
    // A statement left unfinalized would keep the connection, and its file,
    // open.
    finalizeKept();
    if (m_handle) {
        sqlite3_close(m_handle);
        m_handle = nullptr;
    }
}

void database::exec(const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite may leave no message, for example when memory runs out; the generic text for the
        // code then stands in.
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw db_error(text + ", error code: " + std::to_string(rc));
    }
}

void database::begin()
{
    // Two nested begin() calls take the depth from 0 to 2 but send one "begin"; of the two
    // commits, only the one that finds depth 1 sends "commit".
    if (m_depth++ == 0)
        exec("begin");
}

void database::commit()
{
    if (m_depth <= 0) {
        m_depth = 0;
        return;
    }
    // The depth drops only once the commit went through: a COMMIT that fails
    // (busy, full disk) leaves the transaction open in SQLite, and the owner
    // must still see it to roll it back.
    if (m_depth == 1)
        exec("commit");
    --m_depth;
}

void database::rollback()
{
    // Cleared before the statement, so the count is 0 even when the rollback throws.
    m_depth = 0;
    exec("rollback");
}

bool database::inTransaction() const noexcept
{
    return m_depth > 0 || (m_handle && sqlite3_get_autocommit(m_handle) == 0);
}

int database::changes() const noexcept
{
    return m_handle ? sqlite3_changes(m_handle) : 0;
}

std::int64_t database::lastInsertRowID() const noexcept
{
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

bool database::tableExists(const std::string& name)
{
    return existsIn("select name from sqlite_master where type IN ('table','view') AND name=?", name) ||
           existsIn("select name from sqlite_temp_master where type IN ('table','view') AND name=?", name);
}

sqlite3_stmt* database::takeStatement(const std::string& sql) noexcept
{
    // The most recently kept first: a text used again soon is found early.
    for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept) {
        if (kept->first == sql) {
            sqlite3_stmt* statement = kept->second;
            // A reverse iterator's base() points one element further on, so the step forward comes
            // first: for the last of three entries it yields index 2, not the end.
            m_kept.erase(std::next(kept).base());
            return statement;
        }
    }
    return nullptr;
}

void database::keepStatement(std::string sql, sqlite3_stmt* statement) noexcept
{
    if (!statement)
        return;
    // sqlite3_reset() answers the error of the statement's last run: such a
    // statement is not handed out again.
    if (!m_handle || sqlite3_reset(statement) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    // A reset keeps the bound values; without this the next user of the text could run with old
    // ones.
    sqlite3_clear_bindings(statement);
    try {
        m_kept.emplace_back(std::move(sql), statement);
    } catch (...) {
        // The statement was handed over by the caller, so it must be released here when it cannot
        // be stored.
        sqlite3_finalize(statement);
        return;
    }
    // Each call adds at most one entry, so removing one is enough: the 49th pushes out the oldest.
    if (m_kept.size() > KeptStatements) {
        sqlite3_finalize(m_kept.front().second);
        m_kept.erase(m_kept.begin());
    }
}

void database::finalizeKept() noexcept
{
    for (const auto& kept : m_kept)
        sqlite3_finalize(kept.second);
    m_kept.clear();
}

bool database::existsIn(const char* sql, const std::string& name)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare(m_handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
        db_error error(sqlite3_errmsg(m_handle));
        // Finalizing a null statement does nothing, so a failed prepare needs no separate case.
        sqlite3_finalize(statement);
        throw error;
    }
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

} // namespace sd
