#include "storage/Storage.h"

#include "foundation/Version.h"
#include "storage/ContactsStorage.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/FilesStorage.h"
#include "storage/SchemaStorage.h"
#include "storage/UsersStorage.h"
#include "storage/sd/query.h"
#include "support/PowerCutFileSystem.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

using CQ::Result;
using CQ::Storage;
using CQ::Test::RawDatabase;
using CQ::Test::sqliteToolOutput;
using CQ::Test::TempFolder;

namespace {

unsigned modeOf(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

bool exists(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

// The Schema table's rows as "ClientVersion|SchemaVersion".
std::vector<std::string> schemaRows(const std::string& path)
{
    return RawDatabase(path).rows("SELECT ClientVersion, SchemaVersion FROM Schema", "");
}

void writeSchemaStamp(const std::string& dataFolder, const std::string& client, int version)
{
    ::mkdir((dataFolder + "/db").c_str(), 0700);
    RawDatabase db(dataFolder + "/db/s");
    db.exec("CREATE TABLE Schema (ClientVersion TEXT PRIMARY KEY, SchemaVersion INTEGER)");
    sd::query q(db.connection());
    q << "INSERT INTO Schema VALUES (?, ?)" << client << version;
    q.step();
}

class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.valid());
        m_storage->reset();
    }
    void TearDown() override { m_storage->reset(); }

    std::string dbFile(const std::string& name) const { return m_temp / ("db/" + name); }

    void expectNothingOpen()
    {
        EXPECT_FALSE(m_storage->isOpen());
        EXPECT_FALSE(m_storage->schemaStorage());
        EXPECT_FALSE(m_storage->documentsStorage());
        EXPECT_FALSE(m_storage->usersStorage());
        EXPECT_FALSE(m_storage->eventsStorage());
        EXPECT_FALSE(m_storage->filesStorage());
        EXPECT_FALSE(m_storage->contactsStorage());
    }

    TempFolder m_temp;
    std::shared_ptr<Storage> m_storage = Storage::getInstance();
};

} // namespace

// Opening before any data folder was configured is refused.
TEST_F(StorageTest, OpenBeforeConfiguringIsNotReady)
{
    EXPECT_EQ(m_storage->open(""), Result::NotReady);
    expectNothingOpen();
}

// A fresh data folder gets a private "db" folder with six private files and
// the current schema stamp; opening again replaces the storages.
TEST_F(StorageTest, FreshFolderGetsSixFilesAndTheStamp)
{
    m_storage->setDataFolder(m_temp.path());
    ASSERT_EQ(m_storage->open(""), Result::Ok);
    ASSERT_TRUE(m_storage->isOpen());

    EXPECT_EQ(modeOf(m_temp / "db"), 0700u);
    for (const char* name : Storage::FileNames)
        EXPECT_EQ(modeOf(dbFile(name)), 0600u) << name;
    EXPECT_EQ(schemaRows(dbFile("s")), std::vector<std::string>{CQ::Version::clientVersion() + "|1"});

    const auto firstSchema = m_storage->schemaStorage();
    const auto firstFiles = m_storage->filesStorage();
    ASSERT_EQ(m_storage->open(""), Result::Ok);
    EXPECT_TRUE(m_storage->isOpen());
    EXPECT_NE(m_storage->schemaStorage(), firstSchema);
    EXPECT_NE(m_storage->filesStorage(), firstFiles);
    EXPECT_EQ(schemaRows(dbFile("s")).size(), 1u);
}

// A power cut just after the first opening leaves the databases it made:
// the "db" folder reaches the disk as it is made, not only once the system
// writes the data folder back.
TEST_F(StorageTest, AFreshFolderOutlivesAPowerCut)
{
    CQ::Test::PowerCutFileSystem disk;
    disk.watchFolder(m_temp.path());
    m_storage->setDataFolder(m_temp.path());
    ASSERT_EQ(m_storage->open(""), Result::Ok);
    disk.cutPower();
    m_storage->reset();
    ASSERT_TRUE(disk.restorePower());
    EXPECT_EQ(modeOf(m_temp / "db"), 0700u);
    EXPECT_EQ(schemaRows(dbFile("s")), std::vector<std::string>{CQ::Version::clientVersion() + "|1"});
}

// A stamp of layout version 2 is refused: nothing opens (not even storages of
// an earlier, good folder), no other file is made and the stamp stays.
TEST_F(StorageTest, OtherSchemaVersionIsRefused)
{
    TempFolder good;
    m_storage->setDataFolder(good.path());
    ASSERT_EQ(m_storage->open(""), Result::Ok);
    ASSERT_TRUE(m_storage->isOpen());

    writeSchemaStamp(m_temp.path(), "CoreQuill Kernel 9.9", 2);
    m_storage->setDataFolder(m_temp.path());
    EXPECT_EQ(m_storage->open(""), Result::Ok);
    expectNothingOpen();
    for (const char* name : {"d", "u", "e", "f", "c"})
        EXPECT_FALSE(exists(dbFile(name))) << name;
    EXPECT_EQ(schemaRows(dbFile("s")), std::vector<std::string>{"CoreQuill Kernel 9.9|2"});
}

// A storage obtained before close keeps working until its holder lets go.
TEST_F(StorageTest, HeldStorageOutlivesClose)
{
    m_storage->setDataFolder(m_temp.path());
    ASSERT_EQ(m_storage->open(""), Result::Ok);
    const auto files = m_storage->filesStorage();
    m_storage->close();
    expectNothingOpen();

    CQ::FileInfo info;
    info.fileID = CQ::Object::ID(1, 2, 3, 4);
    info.path = "held";
    ASSERT_EQ(files->setFile(info), Result::Ok);
    CQ::FileInfo read;
    ASSERT_EQ(files->getFile(info.fileID, read), Result::Ok);
    EXPECT_EQ(read.path, "held");
}

// After a good folder, a new folder that cannot be used leaves nothing open
// and the next open is refused instead of reaching the previous files.
TEST_F(StorageTest, UnusableNewFolderForgetsThePreviousOne)
{
    TempFolder bad;
    std::ofstream(bad / "file") << "x";
    ::mkdir((bad / "dbIsAFile").c_str(), 0700);
    std::ofstream(bad / "dbIsAFile/db") << "x";
    const std::vector<std::string> unusable{"", bad / "missing", bad / "file", bad / "dbIsAFile"};

    for (const auto& folder : unusable) {
        SCOPED_TRACE("data folder: '" + folder + "'");
        m_storage->setDataFolder(m_temp.path());
        ASSERT_EQ(m_storage->open(""), Result::Ok);
        ASSERT_TRUE(m_storage->isOpen());

        m_storage->setDataFolder(folder);
        expectNothingOpen();
        EXPECT_EQ(m_storage->open(""), Result::NotReady);
        expectNothingOpen();
    }
}

// With a storage key every file is a SQLCipher file: the sqlite3 tool cannot
// read it and no other key opens it; the right key brings the data back.
// Without a key the files are plain SQLite files that a key cannot open. A
// passphrase goes through SQLCipher's key derivation; a raw key, which skips
// it, protects the files as well.
TEST_F(StorageTest, KeyedAndPlainDatabases)
{
    struct Case
    {
        std::string key;
        std::vector<std::string> otherKeys;
        bool readableByTool;
    };
    const Case cases[] = {
        {"", {"some key"}, true},
        {"correct horse", {"", "correct hors", "wrong"}, false},
        {CQ::Test::rawStorageKey(), {"", CQ::Test::otherRawStorageKey()}, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE("key: '" + c.key + "'");
        TempFolder folder;
        m_storage->setDataFolder(folder.path());
        ASSERT_EQ(m_storage->open(c.key), Result::Ok);
        ASSERT_TRUE(m_storage->isOpen());
        CQ::User user{42, "public", "private", "salt"};
        ASSERT_EQ(m_storage->usersStorage()->setUserKeys(user, "auth"), Result::Ok);
        m_storage->close();

        for (const char* name : Storage::FileNames) {
            const std::string path = folder / (std::string("db/") + name);
            // A file without tables holds no page yet, and so nothing to read;
            // the schema, users and files storages always have tables.
            const bool empty = std::ifstream(path, std::ios::ate).tellg() == 0;
            if (std::string("suf").find(name[0]) != std::string::npos) {
                ASSERT_FALSE(empty) << name;
            }
            if (empty)
                continue;
            const std::string output = sqliteToolOutput(path);
            if (c.readableByTool)
                EXPECT_EQ(output.find("Error"), std::string::npos) << name << ": " << output;
            else
                EXPECT_NE(output.find("file is not a database"), std::string::npos) << name << ": " << output;
        }
        const bool toolSeesUsers = sqliteToolOutput(folder / "db/u").find("Users") != std::string::npos;
        EXPECT_EQ(toolSeesUsers, c.readableByTool);

        for (const auto& other : c.otherKeys) {
            EXPECT_EQ(m_storage->open(other), Result::NotReady) << "other key: " << other;
            expectNothingOpen();
        }

        ASSERT_EQ(m_storage->open(c.key), Result::Ok);
        ASSERT_TRUE(m_storage->isOpen());
        CQ::User keys;
        std::string auth;
        ASSERT_EQ(m_storage->usersStorage()->getUserKeys(user, keys, auth), Result::Ok);
        EXPECT_EQ(keys.privateKey, "private");
        EXPECT_EQ(auth, "auth");
        m_storage->close();
    }
}

// The storage owner tells a schema file written under another key (or no
// key) from its other open failures: a missing file, a file that opens, a
// path that is a folder, an unusable data folder.
TEST_F(StorageTest, OwnerTellsAWrongKeyApart)
{
    const std::string key = CQ::Test::rawStorageKey();
    const std::string other = CQ::Test::otherRawStorageKey();
    const struct
    {
        const char* name;
        std::function<void(const TempFolder&)> prepare;
        std::string key;
        bool refused;
    } cases[] = {
        {"other key", [&](const TempFolder& f) { RawDatabase(f / "db/s", other).exec("CREATE TABLE T (a)"); },
         key, true},
        {"plain file, keyed open",
         [](const TempFolder& f) { RawDatabase(f / "db/s").exec("CREATE TABLE T (a)"); }, key, true},
        {"keyed file, plain open",
         [&](const TempFolder& f) { RawDatabase(f / "db/s", key).exec("CREATE TABLE T (a)"); }, "", true},
        {"same key", [&](const TempFolder& f) { RawDatabase(f / "db/s", key).exec("CREATE TABLE T (a)"); },
         key, false},
        {"no file", [](const TempFolder&) {}, key, false},
        {"folder in its place", [](const TempFolder& f) { ::mkdir((f / "db/s").c_str(), 0700); }, key, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        m_storage->setDataFolder(folder.path());
        c.prepare(folder);
        EXPECT_EQ(m_storage->keyRefused(c.key), c.refused);
        EXPECT_FALSE(m_storage->isOpen());
    }
    m_storage->setDataFolder("");
    EXPECT_FALSE(m_storage->keyRefused(key));
}
