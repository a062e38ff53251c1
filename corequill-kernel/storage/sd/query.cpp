/*
 * Wraps one SQLite statement at a time behind stream operators, with the database object as the
 * source and the return point of statements. Text either becomes the SQL or a bound value,
 * depending on whether a statement is held. Two cursors carry the state: the bind index counts up
 * before use, the column index after it, and step() sets both back to zero. Statements leave
 * through finalize(), which hands them to the database and then clears the members.
 */
#include "storage/sd/query.h"

#include "storage/sd/database.h"
#include "storage/sd/db_error.h"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <sqlcipher/sqlite3.h>

namespace sd {

query::query(database& db) noexcept
    : m_db(db)
{}

// With two parameters, two bindings give index 2 == 2 and the write runs here; after any step()
// the index is 0, so it isn't run twice. A statement without parameters is not run here.
query::~query()
{
    // A fully bound statement that nobody stepped is a write the caller
    // expects to happen.
    if (m_statement && m_parameterCount > 0 && m_bindIndex == m_parameterCount) {
        // An exception leaving a destructor would end the program.
        try {
            step();
        } catch (const std::exception&) {
        }
    }
    // Does nothing if step() ran to its end; after a row or an error the statement is still held
    // and goes back here.
    finalize();
}

query& query::operator<<(const char* text)
{
    if (!m_statement) {
        prepare(text);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before
    // step().
    sqlite3_bind_text(m_statement, ++m_bindIndex, text, static_cast<int>(std::strlen(text)),
                      SQLITE_TRANSIENT);
    return *this;
}

query& query::operator<<(const std::string& text)
{
    if (!m_statement) {
        prepare(text);
        return *this;
    }
    sqlite3_bind_text(m_statement, ++m_bindIndex, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

query& query::operator<<(int value)
{
    if (m_statement)
        sqlite3_bind_int(m_statement, ++m_bindIndex, value);
    return *this;
}

query& query::operator<<(std::int64_t value)
{
    if (m_statement)
        sqlite3_bind_int64(m_statement, ++m_bindIndex, value);
    return *this;
}

query& query::operator<<(double value)
{
    if (m_statement)
        sqlite3_bind_double(m_statement, ++m_bindIndex, value);
    return *this;
}

query& query::operator<<(std::istream& stream)
{
    if (!m_statement)
        return *this;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    // NULL still uses up a parameter position, so later values keep their places. A failed tellg()
    // gives -1 and also lands here.
    if (size <= 0) {
        sqlite3_bind_blob(m_statement, ++m_bindIndex, nullptr, 0, SQLITE_STATIC);
        return *this;
    }
    // Allocated with malloc because SQLite takes the buffer over and releases it with std::free.
    void* buffer = std::malloc(static_cast<std::size_t>(size));
    if (!buffer)
        throw std::bad_alloc();
    stream.read(static_cast<char*>(buffer), size);
    sqlite3_bind_blob(m_statement, ++m_bindIndex, buffer, static_cast<int>(size), std::free);
    return *this;
}

query& query::operator>>(std::string& value)
{
    // The text is read with its byte count, not up to its first zero: names
    // and notes from the server may contain U+0000.
    const int column = m_columnIndex++;
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length.
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    if (text)
        value.assign(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
    return *this;
}

query& query::operator>>(int& value)
{
    // A NULL column reads as 0 here, unlike text, which keeps the old value.
    value = sqlite3_column_int(m_statement, m_columnIndex++);
    return *this;
}

query& query::operator>>(std::int64_t& value)
{
    value = sqlite3_column_int64(m_statement, m_columnIndex++);
    return *this;
}

query& query::operator>>(double& value)
{
    value = sqlite3_column_double(m_statement, m_columnIndex++);
    return *this;
}

query& query::operator>>(std::ostream& stream)
{
    const int column = m_columnIndex++;
    const void* blob = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (blob && size > 0)
        stream.write(static_cast<const char*>(blob), size);
    return *this;
}

void query::prepare(const std::string& sql)
{
    finalize();
    // Copied first: nothing can fail once a statement is held.
    std::string text = sql;
    sqlite3_stmt* statement = m_db.takeStatement(text);
    if (!statement && sqlite3_prepare_v2(m_db.handle(), text.c_str(), static_cast<int>(text.size()),
                                         &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw db_error(sql + " " + sqlite3_errmsg(m_db.handle()));
    }
    // Empty or comment-only SQL compiles without error to no statement; the query then stays
    // empty.
    if (statement) {
        m_statement = statement;
        m_sql = std::move(text);
        m_parameterCount = sqlite3_bind_parameter_count(m_statement);
    }
}

int query::columnCount() const noexcept
{
    // Asked of the statement each time: a kept statement is compiled again
    // at its first step after the schema changed.
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

bool query::step()
{
    m_bindIndex = 0;
    m_columnIndex = 0;
    if (!m_statement)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        finalize();
        return false;
    }
    throw db_error(sqlite3_errmsg(m_db.handle()));
}

void query::finalize() noexcept
{
    if (m_statement)
        m_db.keepStatement(std::move(m_sql), m_statement);
    reset();
}

void query::reset() noexcept
{
    // Only forgets the pointer, so the statement must already have been handed on.
    m_statement = nullptr;
    m_sql.clear();
    m_bindIndex = 0;
    m_columnIndex = 0;
    m_parameterCount = 0;
}

} // namespace sd
