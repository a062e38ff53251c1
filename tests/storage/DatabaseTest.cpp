#include "storage/sd/database.h"

#include "storage/sd/db_error.h"
#include "storage/sd/query.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;

namespace {

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const sd::db_error& error) {
        return error.what();
    }
    return "(no error)";
}

class DatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.valid());
        m_db.open(m_path, "");
        m_db.exec("CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT, big BIGINT, value REAL, data BLOB)");
    }

    TempFolder m_temp;
    std::string m_path = m_temp / "t.db";
    sd::database m_db;
};

} // namespace

// The wrapper runs on SQLCipher's engine, not on a plain SQLite that could be
// linked by mistake.
TEST_F(DatabaseTest, RunsOnSqlCipher)
{
    sd::query q(m_db);
    q << "PRAGMA cipher_version";
    ASSERT_TRUE(q.step());
    std::string version;
    q >> version;
    EXPECT_FALSE(version.empty());
}

// Open and statement failures carry SQLite's message in the wrapper's forms.
TEST_F(DatabaseTest, FailuresCarryTheirMessages)
{
    sd::database missing;
    EXPECT_EQ(errorOf([&] { missing.open(m_temp / "no/such/folder.db", ""); }),
              "unable to open database file");
    EXPECT_EQ(missing.handle(), nullptr);

    // A file that is no database opens; its first statement fails.
    std::ofstream(m_temp / "text.db") << "this is no database, only some text that fills a page header";
    sd::database notADatabase;
    notADatabase.open(m_temp / "text.db", "");
    EXPECT_EQ(errorOf([&] { notADatabase.exec("SELECT * FROM sqlite_master"); }),
              "file is encrypted or is not a database, error code: 26");

    EXPECT_EQ(errorOf([&] {
                  sd::query q(m_db);
                  q << "SELEC 1";
              }),
              "SELEC 1 near \"SELEC\": syntax error");
    EXPECT_EQ(errorOf([&] {
                  sd::query q(m_db);
                  q << "INSERT INTO T (id) VALUES (?)" << 1;
                  q.step();
                  q << "INSERT INTO T (id) VALUES (?)" << 1;
                  q.step();
              }),
              "UNIQUE constraint failed: T.id");
}

// A keyed file opens only with its key; the wrong key shows at the first read.
TEST_F(DatabaseTest, KeyedFileNeedsItsKey)
{
    const std::string path = m_temp / "keyed.db";
    const std::string key = CQ::Test::rawStorageKey();
    {
        sd::database keyed;
        keyed.open(path, key);
        keyed.exec("CREATE TABLE K (v TEXT); INSERT INTO K VALUES ('secret')");
    }
    for (const std::string& wrong : {std::string(), CQ::Test::otherRawStorageKey()}) {
        sd::database db;
        db.open(path, wrong);
        EXPECT_EQ(errorOf([&] { db.exec("SELECT * FROM K"); }),
                  "file is encrypted or is not a database, error code: 26")
            << "key: " << wrong;
    }
    sd::database db;
    db.open(path, key);
    EXPECT_EQ(RawDatabase::integer(db, "SELECT COUNT(*) FROM K", -1), 1);
}

// Only the outermost begin and commit reach SQLite; a lone commit does nothing
// and a rollback ends the transaction at any depth.
TEST_F(DatabaseTest, TransactionsNestByDepth)
{
    sd::database other;
    other.open(m_path, "");

    m_db.begin();
    m_db.begin();
    m_db.exec("INSERT INTO T (id) VALUES (1)");
    m_db.commit();
    EXPECT_EQ(m_db.transactionDepth(), 1);
    EXPECT_EQ(RawDatabase::integer(other, "SELECT COUNT(*) FROM T", -1), 0)
        << "the inner commit must not commit";
    m_db.commit();
    EXPECT_EQ(RawDatabase::integer(other, "SELECT COUNT(*) FROM T", -1), 1);

    m_db.commit();
    EXPECT_EQ(m_db.transactionDepth(), 0);

    m_db.begin();
    m_db.begin();
    m_db.exec("INSERT INTO T (id) VALUES (2)");
    m_db.rollback();
    EXPECT_EQ(m_db.transactionDepth(), 0);
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM T", -1), 1);
}

// Values of every bound type come back as they went in; a NULL text column
// leaves the target string alone.
TEST_F(DatabaseTest, BindsAndReadsEveryType)
{
    std::istringstream blob(std::string("\0\x01\xff", 3));
    {
        sd::query q(m_db);
        q << "INSERT INTO T (id, name, big, value, data) VALUES (?, ?, ?, ?, ?)" << 7 << "seven"
          << std::int64_t{0x7fffffffffff} << 2.5 << blob;
        q.step();
        q << "INSERT INTO T (id) VALUES (?)" << 8;
        q.step();
    }
    sd::query q(m_db);
    q << "SELECT id, name, big, value, data FROM T ORDER BY id";
    ASSERT_TRUE(q.step());
    int id = 0;
    std::string name;
    std::int64_t big = 0;
    double value = 0;
    std::ostringstream data;
    q >> id >> name >> big >> value >> data;
    EXPECT_EQ(id, 7);
    EXPECT_EQ(name, "seven");
    EXPECT_EQ(big, 0x7fffffffffff);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(data.str(), std::string("\0\x01\xff", 3));

    ASSERT_TRUE(q.step());
    name = "kept";
    q >> id >> name;
    EXPECT_EQ(id, 8);
    EXPECT_EQ(name, "kept");
    EXPECT_FALSE(q.step());
}

// A fully bound query runs once when dropped unstepped, never twice; only the
// first statement of a text runs; an emptied query prepares the next text.
TEST_F(DatabaseTest, QueryRunsEachStatementOnce)
{
    {
        sd::query q(m_db);
        q << "INSERT INTO T (id) VALUES (?)" << 1;
    }
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM T", -1), 1);
    {
        sd::query q(m_db);
        q << "INSERT INTO T (id, name) VALUES (?, ?)" << 2 << "x";
        q.step();
    }
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM T", -1), 2);
    {
        // Not every parameter bound: nothing runs.
        sd::query q(m_db);
        q << "INSERT INTO T (id, name) VALUES (?, ?)" << 3;
    }
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM T", -1), 2);

    {
        sd::query q(m_db);
        q << "INSERT INTO T (id) VALUES (10); INSERT INTO T (id) VALUES (11)";
        EXPECT_FALSE(q.step());
        q << "SELECT COUNT(*) FROM T WHERE id >= 10";
        ASSERT_TRUE(q.step());
        int count = 0;
        q >> count;
        EXPECT_EQ(count, 1);
    }
}

// Tables and views are found by name, missing names are not.
TEST_F(DatabaseTest, TableExists)
{
    m_db.exec("CREATE VIEW V AS SELECT id FROM T; CREATE TEMP TABLE Tmp (x)");
    EXPECT_TRUE(m_db.tableExists("T"));
    EXPECT_TRUE(m_db.tableExists("V"));
    EXPECT_TRUE(m_db.tableExists("Tmp"));
    EXPECT_FALSE(m_db.tableExists("Missing"));
    EXPECT_FALSE(m_db.tableExists("T' OR '1'='1"));
}

// A statement text used again runs a statement kept from its last use, with
// nothing of that use: no bound value, no failure, no row half read; two
// queries of one text run side by side, and a kept statement follows a
// change of its table.
TEST_F(DatabaseTest, AStatementUsedAgainCarriesNothingOver)
{
    const std::string insert = "INSERT INTO T (id, name) VALUES (?, ?)";
    const auto run = [&](int id, const char* name) {
        sd::query q(m_db);
        q << insert << id;
        if (name)
            q << name;
        q.step();
    };
    run(1, "one");
    ASSERT_GT(m_db.keptStatementCount(), 0u);
    run(2, nullptr);
    EXPECT_EQ(RawDatabase::text(m_db, "SELECT name FROM T WHERE id = 2", "(null)"), "(null)")
        << "the value bound in the last use";
    EXPECT_EQ(errorOf([&] { run(1, "again"); }), "UNIQUE constraint failed: T.id");
    run(3, "three");
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM T", -1), 3);

    const std::string select = "SELECT id FROM T ORDER BY id";
    {
        sd::query q(m_db);
        q << select;
        ASSERT_TRUE(q.step()); // dropped after its first row
    }
    std::vector<std::string> pairs;
    sd::query outer(m_db);
    outer << select;
    while (outer.step()) {
        int a = 0;
        outer >> a;
        sd::query inner(m_db);
        inner << select;
        while (inner.step()) {
            int b = 0;
            inner >> b;
            pairs.push_back(std::to_string(a) + std::to_string(b));
        }
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"11", "12", "13", "21", "22", "23", "31", "32", "33"}));

    EXPECT_EQ(RawDatabase::rows(m_db, "SELECT * FROM T WHERE id = 3", "-"),
              std::vector<std::string>{"3|three|-|-|-"});
    m_db.exec("ALTER TABLE T ADD COLUMN added TEXT DEFAULT 'new'");
    EXPECT_EQ(RawDatabase::rows(m_db, "SELECT * FROM T WHERE id = 3", "-"),
              std::vector<std::string>{"3|three|-|-|-|new"});
}

// Closing the connection finalizes the statements it kept, so the file is
// closed for real: the write-ahead log goes with its last connection.
TEST_F(DatabaseTest, ClosingEndsTheKeptStatements)
{
    m_db.exec("PRAGMA journal_mode=WAL");
    {
        sd::query q(m_db);
        q << "INSERT INTO T (id) VALUES (?)" << 1;
        q.step();
    }
    ASSERT_GT(m_db.keptStatementCount(), 0u);
    ASSERT_EQ(::access((m_path + "-wal").c_str(), F_OK), 0);
    m_db.close();
    EXPECT_EQ(m_db.keptStatementCount(), 0u);
    EXPECT_NE(::access((m_path + "-wal").c_str(), F_OK), 0);
}
