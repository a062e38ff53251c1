#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct sqlite3_stmt;

namespace sd {

class database;

/// One prepared statement, used in stream style:
///
///     sd::query q(db);
///     q << "SELECT name FROM T WHERE id=?" << id;   // the first text prepares
///     while (q.step())
///         q >> name;                                // columns in order
///
/// The first text given while no statement is prepared prepares it; every
/// later value binds the next parameter (numbered from 1). step() runs the
/// statement; after it returns false the query is empty again, and the next
/// text prepares a new statement on the same object.
///
/// A query whose parameters were all bound but which was never stepped runs
/// once when it is destroyed (errors then are swallowed). A query borrows its
/// database and must not outlive it; it belongs to the thread that made it.
///
/// Preparing takes a statement the database kept from an earlier query of the
/// same text when there is one, and finishing with a statement (done,
/// finalize(), another text, destruction) gives it back to the database,
/// reset and without its bound values (see sd::database::keepStatement()).
class query
{
public:
    explicit query(database& db) noexcept;
    ~query();
    query(const query&) = delete;
    query& operator=(const query&) = delete;

    /// Prepares the text when no statement is prepared, else binds it as
    /// text. Throws db_error "<sql> <SQLite message>" when preparing fails.
    query& operator<<(const char* text);
    query& operator<<(const std::string& text);
    /// Bind the next parameter; they never prepare.
    query& operator<<(int value);
    query& operator<<(std::int64_t value);
    query& operator<<(double value);
    query& operator<<(float value) { return *this << static_cast<double>(value); }
    /// Binds the whole stream as a blob; an empty stream binds NULL.
    query& operator<<(std::istream& stream);

    /// Reads the next column of the current row. A NULL text column leaves
    /// the string as it was.
    query& operator>>(std::string& value);
    query& operator>>(int& value);
    query& operator>>(std::int64_t& value);
    query& operator>>(double& value);
    /// Writes the next column's bytes to the stream.
    query& operator>>(std::ostream& stream);

    /// Finishes with any statement and prepares the text (or takes the
    /// database's kept statement of it); a second statement in the text is
    /// ignored.
    void prepare(const std::string& sql);
    /// Runs the statement: true on a row (read it with >>), false when done
    /// (the statement is then finalized). Throws db_error with SQLite's
    /// message on failure; the statement then stays prepared. Without a
    /// statement there is nothing to run and the answer is false.
    bool step();
    /// Gives the statement back to the database; the next text prepares
    /// again.
    void finalize() noexcept;

    /// Parameters and result columns of the prepared statement (0 without one).
    int parameterCount() const noexcept { return m_parameterCount; }
    int columnCount() const noexcept;

private:
    void reset() noexcept;

    database& m_db;
    sqlite3_stmt* m_statement = nullptr;
    // The text m_statement was prepared from, under which it is kept.
    std::string m_sql;
    int m_bindIndex = 0;
    int m_columnIndex = 0;
    int m_parameterCount = 0;
};

} // namespace sd
