/*
 * Exercises the users, files and schema storages against real database files in a temporary
 * folder. A test drives a storage through its public operations, then checks the outcome either by
 * reading back through the same storage or by opening the file a second time with RawDatabase.
 * That second connection also plants what the storages would not write themselves: an older table,
 * refusing triggers, a malformed identifier. Outputs are often filled with marker values
 * beforehand, so that a call which should leave them alone can be told from one that wrote them.
 */
#include "foundation/Version.h"
#include "storage/FilesStorage.h"
#include "storage/SchemaStorage.h"
#include "storage/UsersStorage.h"
#include "support/ForkedChild.h"
#include "support/PowerCutFileSystem.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"
#include "support/TestIdentifiers.h"

#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using CQ::FileInfo;
using CQ::Result;
using ID = CQ::Object::ID;
using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;

namespace {

class TablesTest : public ::testing::Test
{
protected:
    // Declared first because the paths below are built from it and the storages open files inside
    // it. Members are destroyed in reverse order, so both storages are gone before the folder
    // object is.
    TempFolder m_temp;
    std::string m_usersPath = m_temp / "u";
    std::string m_filesPath = m_temp / "f";
    CQ::UsersStorage m_users{m_usersPath, "", CQ::Version::clientVersion()};
    CQ::FilesStorage m_files{m_filesPath, ""};
};

// Makes a row whose identifier differs only in its first word, so tests can name files by a small
// number.
FileInfo fileInfo(std::uint32_t n, std::int32_t state, const std::string& path = "p")
{
    FileInfo info;
    info.fileID = ID(n, 0, 0, 0);
    info.path = path;
    // Larger than a 32-bit integer can hold, so a size narrowed on its way to or from the table
    // would not compare equal in FileRows.
    info.size = 5'000'000'000;
    info.hash = "hash";
    info.state = state;
    // Both values are exact in binary floating point, so storing them as a wider type and reading
    // them back loses nothing.
    info.progress = state == FileInfo::Complete ? 1.0f : 0.25f;
    return info;
}

using Notification = CQ::UsersStorage::Notification;

// The type is fixed at 4; tests that need another kind change the field afterwards. The values are
// positional: event, type, title, icon, document.
Notification notice(std::int64_t event, const std::string& document, const std::string& title = "t")
{
    return {event, 4, title, "/Images/imgUserPhotoDefault", document};
}

std::vector<Notification> storedNotifications(CQ::UsersStorage& users)
{
    // The vector starts with a marker entry. Since callers compare the whole result, a
    // getNotifications() that appended instead of replacing would leave the marker in and fail
    // them.
    std::vector<Notification> stored{notice(-1, "untouched")};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(users.getNotifications(stored), Result::Ok);
    return stored;
}

} // namespace

// Notifications come back in the order they were stored; one of the same
// event replaces the earlier and comes last; a deletion notice drops the
// document's earlier ones; removals take one or all.
TEST_F(TablesTest, Notifications)
{
    // An empty table is a success with an empty list, not a failure.
    EXPECT_EQ(storedNotifications(m_users), std::vector<Notification>{});
    ASSERT_EQ(m_users.addNotification(notice(30, "docA")), Result::Ok);
    // The apostrophe would end a quoted SQL literal early, so this title also checks that texts
    // reach the table intact.
    ASSERT_EQ(m_users.addNotification(notice(10, "docB", "it's")), Result::Ok);
    ASSERT_EQ(m_users.addNotification(notice(20, "docA")), Result::Ok);
    // Event 30 was stored first. Storing it again moves it behind 10 and 20, so the order becomes
    // 10, 20, 30 with the new title.
    ASSERT_EQ(m_users.addNotification(notice(30, "docA", "again")), Result::Ok);
    EXPECT_EQ(storedNotifications(m_users),
              (std::vector<Notification>{notice(10, "docB", "it's"), notice(20, "docA"),
                                         notice(30, "docA", "again")}));

    Notification deleted = notice(40, "docA", "deleted");
    deleted.type = 9;
    // With the flag set, the rows of docA (20 and 30) go and the notice itself stays. Event 10
    // belongs to docB and is untouched.
    ASSERT_EQ(m_users.addNotification(deleted, true), Result::Ok);
    EXPECT_EQ(storedNotifications(m_users), (std::vector<Notification>{notice(10, "docB", "it's"), deleted}));

    EXPECT_EQ(m_users.removeNotification(10), Result::Ok);
    // The row is already gone; removing it again still reports Ok.
    EXPECT_EQ(m_users.removeNotification(10), Result::Ok);
    EXPECT_EQ(storedNotifications(m_users), std::vector<Notification>{deleted});
    EXPECT_EQ(m_users.removeNotifications(), Result::Ok);
    EXPECT_EQ(storedNotifications(m_users), std::vector<Notification>{});
}

// Notifications of events without an identifier (the lists' first load announces every document so)
// are one per document and type, each under an identifier of its own below -1; the same document
// announced again replaces its own, keeping the identifier. A row an earlier version stored under 0
// stays, and a file written so still opens.
TEST_F(TablesTest, NotificationsOfEventsWithoutAnIdentifier)
{
    {
        // The table must exist before the storage first opens the file, so it is made by hand. The
        // block ends the raw connection's lifetime before UsersStorage is constructed on the same
        // path.
        RawDatabase old(m_temp / "old", "");
        old.exec("CREATE TABLE Notifications (eventID BIGINT UNIQUE NOT NULL, type INTEGER, title TEXT, "
                 "icon TEXT, documentID TEXT)");
        old.exec("INSERT INTO Notifications VALUES (0, 4, 'earlier', '/Images/imgUserPhotoDefault', 'docZ')");
    }
    CQ::UsersStorage users(m_temp / "old", "", CQ::Version::clientVersion());

    // Zero would fail the checks for a value below -1, so an identifier that was never written to
    // its output cannot pass.
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t again = 0;
    std::int64_t other = 0;
    ASSERT_EQ(users.addNotification(notice(0, "docA"), false, &a), Result::Ok);
    ASSERT_EQ(users.addNotification(notice(0, "docB"), false, &b), Result::Ok);
    EXPECT_LT(a, -1);
    EXPECT_LT(b, -1);
    EXPECT_NE(a, b);
    // A notification with a real event number placed between the others. It makes the later move
    // of docA visible: docA was stored before 12 and is expected after it.
    ASSERT_EQ(users.addNotification(notice(12, "docC")), Result::Ok);
    // Same document and same type as the first call, so the row is replaced: the title changes,
    // the identifier stays, and the row moves to the end.
    ASSERT_EQ(users.addNotification(notice(0, "docA", "renamed"), false, &again), Result::Ok);
    EXPECT_EQ(again, a);
    // Same document as b but type 3 instead of 4, so it gets a row and an identifier of its own
    // and docB's first notice remains.
    Notification completed = notice(0, "docB", "completed");
    completed.type = 3;
    ASSERT_EQ(users.addNotification(completed, false, &other), Result::Ok);
    EXPECT_LT(other, -1);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    // It was handed in under 0 but is stored under the assigned identifier, so the expected value
    // has to carry that one.
    completed.eventID = other;
    EXPECT_EQ(storedNotifications(users),
              (std::vector<Notification>{notice(0, "docZ", "earlier"), notice(b, "docB"), notice(12, "docC"),
                                         notice(a, "docA", "renamed"), completed}));

    // The assigned identifier works for removal just as a server event number does, and takes
    // docB's first notice without its "completed" one.
    EXPECT_EQ(users.removeNotification(b), Result::Ok);
    EXPECT_EQ(storedNotifications(users),
              (std::vector<Notification>{notice(0, "docZ", "earlier"), notice(12, "docC"),
                                         notice(a, "docA", "renamed"), completed}));
}

// A stored notification is on the disk once stored: a process killed right
// after, its keyed file never closed, leaves it, and so does a power cut.
TEST(NotificationsDurabilityTest, AStoredNotificationOutlivesAKillAndAPowerCut)
{
    TempFolder temp;
    const std::string key = CQ::Test::rawStorageKey();
    const std::string killed = temp / "killed";
    // The empty string is the helper's success result; another text would be printed by the failed
    // comparison.
    ASSERT_EQ(CQ::Test::runThenKill([&] {
                  // Deliberately never deleted: the destructor must not run in the child, or
                  // closing the file could do the writing that addNotification() itself has to
                  // guarantee.
                  auto* users = new CQ::UsersStorage(killed, key, CQ::Version::clientVersion());
                  return users->addNotification(notice(7, "doc")) == Result::Ok;
              }),
              "");
    {
        // Opened with the same key in this process, so the row can only have come from the file
        // the killed child left behind.
        CQ::UsersStorage users(killed, key, CQ::Version::clientVersion());
        EXPECT_EQ(storedNotifications(users), std::vector<Notification>{notice(7, "doc")});
    }

    const std::string cut = temp / "cut";
    // Created before the storage opens its file and outliving it, so the whole life of that
    // storage falls within the simulated disk's.
    CQ::Test::PowerCutFileSystem disk;
    {
        CQ::UsersStorage users(cut, key, CQ::Version::clientVersion());
        // Settles the table creation first. What the power cut puts at risk is then the
        // notification alone, and a loss points at addNotification().
        disk.writeBack(); // the tables, long since written back
        ASSERT_EQ(users.addNotification(notice(8, "doc")), Result::Ok);
        // The power goes while the storage is still open. Its destructor runs at the end of the
        // block, too late to rescue a write that was still pending.
        disk.cutPower();
    }
    ASSERT_TRUE(disk.restorePower());
    CQ::UsersStorage users(cut, key, CQ::Version::clientVersion());
    EXPECT_EQ(storedNotifications(users), std::vector<Notification>{notice(8, "doc")});
}

// A failing statement inside an operation rolls back the statements before it;
// the storage then commits the next operation normally.
TEST_F(TablesTest, FailedOperationRollsBackAsAWhole)
{
    const std::string path = m_temp / "s";
    // Construction has already stamped the version, which is why the trigger is added afterwards
    // and why the read below finds a value although setClientVersion() failed.
    CQ::SchemaStorage schema(path, "");
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Schema BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // The delete of the old stamp ran before the insert failed.
    EXPECT_EQ(schema.setClientVersion(), Result::Failed);
    std::string client;
    ASSERT_EQ(schema.getClientVersion(client), Result::Ok);
    EXPECT_EQ(client, CQ::Version::clientVersion());

    // A different stamp written from outside shows that the getter reads the table and that the
    // next setClientVersion() really changes it.
    RawDatabase(path).exec("DROP TRIGGER refuse; UPDATE Schema SET ClientVersion='CoreQuill Kernel 1.0'");
    ASSERT_EQ(schema.getClientVersion(client), Result::Ok);
    EXPECT_EQ(client, "CoreQuill Kernel 1.0");
    EXPECT_EQ(schema.setClientVersion(), Result::Ok);
    ASSERT_EQ(schema.getClientVersion(client), Result::Ok);
    EXPECT_EQ(client, CQ::Version::clientVersion());
    // Setting the version replaces the row: still one after several stamps.
    EXPECT_EQ(RawDatabase(path).text("SELECT COUNT(*) FROM Schema", "(no row)"), "1");
}

// Failing statements give each operation its own failure result.
TEST_F(TablesTest, FailureResults)
{
    // These rows have to be stored before the triggers exist. SQLite triggers fire per affected
    // row, so an update or delete that matched nothing would not be refused.
    FileInfo complete = fileInfo(1, FileInfo::Complete);
    ASSERT_EQ(m_files.setFile(complete), Result::Ok);
    ASSERT_EQ(m_users.setUserKeys({7, "a", "b", "c"}, "x"), Result::Ok);
    // Three tables times three actions give nine triggers, with names such as refuseINSERTUsers.
    // Users and Legals live in one file, Files in the other.
    for (const char* table : {"Users", "Legals", "Files"}) {
        for (const char* action : {"INSERT", "UPDATE", "DELETE"}) {
            const std::string path = std::string(table) == "Files" ? m_filesPath : m_usersPath;
            RawDatabase(path).exec(std::string("CREATE TRIGGER refuse") + action + table + " BEFORE " +
                                   action + " ON " + table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
    }

    const ID file(9, 9, 9, 9);
    // The operations are wrapped in functions so that they run in the loop below, after the
    // triggers are in place, and a mismatch is reported under its name.
    const struct
    {
        const char* name;
        std::function<Result()> operation;
        Result expected;
    } cases[] = {
        {"setUserKeys insert",
         [&] {
             return m_users.setUserKeys({8, "a", "b", "c"}, "x");
         },
         Result::Rejected},
        {"setUserKeys update",
         [&] {
             return m_users.setUserKeys({7, "a", "b", "c"}, "y");
         },
         Result::Rejected},
        {"removeUser", [&] { return m_users.removeUser(7); }, Result::Failed},
        {"setInitialsFileIDs", [&] { return m_users.setInitialsFileIDs(7, file, file); }, Result::Rejected},
        {"setSignatureFileIDs", [&] { return m_users.setSignatureFileIDs(7, file, file); }, Result::Rejected},
        {"setFile insert", [&] { return m_files.setFile(fileInfo(2, 0)); }, Result::Rejected},
        {"setFile update", [&] { return m_files.setFile(complete); }, Result::Rejected},
        {"updateFile", [&] { return m_files.updateFile(complete); }, Result::Rejected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.operation(), c.expected) << c.name;
    // The stored usage count is 1, so this release would delete the row. The delete is refused,
    // and a caller must not be told that the file is now unused.
    EXPECT_FALSE(m_files.releaseFile(complete.fileID));
    // The refused removeUser(7) above left the user in place. The lookup goes by number; the key
    // texts are not needed for it.
    EXPECT_TRUE(m_users.userExists({7, "", "", ""}));
}

// Keys: a missing user leaves the outputs alone, a second write replaces the
// first, and removal is quiet about missing rows.
TEST_F(TablesTest, UserKeys)
{
    // Markers in the outputs: the failed read below must not clear or half fill them.
    CQ::User keys{1, "untouched", "untouched", "untouched"};
    std::string auth = "untouched";
    EXPECT_EQ(m_users.getUserKeys({42, "", "", ""}, keys, auth), Result::Failed);
    EXPECT_EQ(keys.publicKey, "untouched");
    EXPECT_EQ(auth, "untouched");
    EXPECT_FALSE(m_users.userExists({42, "", "", ""}));

    ASSERT_EQ(m_users.setUserKeys({42, "pub1", "priv1", "salt1"}, "auth1"), Result::Ok);
    // The second write changes the keys, the salt and the authentication text together; the row
    // count below shows an update and not a second row.
    ASSERT_EQ(m_users.setUserKeys({42, "pub2", "priv2", "it's"}, "auth2"), Result::Ok);
    EXPECT_EQ(RawDatabase(m_usersPath).text("SELECT COUNT(*) FROM Users", "(no row)"), "1");
    ASSERT_EQ(m_users.getUserKeys({42, "", "", ""}, keys, auth), Result::Ok);
    EXPECT_EQ(keys.userID, 42);
    EXPECT_EQ(keys.publicKey, "pub2");
    EXPECT_EQ(keys.privateKey, "priv2");
    EXPECT_EQ(keys.privateKeySalt, "it's");
    EXPECT_EQ(auth, "auth2");
    EXPECT_TRUE(m_users.userExists({42, "", "", ""}));

    EXPECT_EQ(m_users.removeUser(42), Result::Ok);
    EXPECT_FALSE(m_users.userExists({42, "", "", ""}));
    EXPECT_EQ(m_users.removeUser(42), Result::Ok);
}

// The two identifier pairs of a Legals row are set, read and emptied
// independently; removing from a missing row creates nothing.
TEST_F(TablesTest, LegalsPairs)
{
    // The words differ between the four identifiers, so swapped columns or swapped words within
    // one would show up.
    const ID signature(1, 2, 3, 4), signaturePreview(5, 6, 7, 8), initials(9, 10, 11, 12),
        initialsPreview(13, 0, 0, 1);
    ID a, b;
    EXPECT_EQ(m_users.removeSignatureFileIDs(7), Result::Ok);
    // Failed means there is no row. Had the removal above created one, this read would succeed
    // with an empty pair, as the initials do further down.
    EXPECT_EQ(m_users.getSignatureFileIDs(7, a, b), Result::Failed);

    ASSERT_EQ(m_users.setSignatureFileIDs(7, signature, signaturePreview), Result::Ok);
    ID keep(0xaa, 0, 0, 0);
    a = keep;
    b = keep;
    // The row exists because of the signature, but its initials are empty: the call succeeds and
    // writes nothing, so Ok alone does not prove that a and b were filled.
    ASSERT_EQ(m_users.getInitialsFileIDs(7, a, b), Result::Ok);
    EXPECT_EQ(a, keep);
    EXPECT_EQ(b, keep);

    ASSERT_EQ(m_users.setInitialsFileIDs(7, initials, initialsPreview), Result::Ok);
    ASSERT_EQ(m_users.getInitialsFileIDs(7, a, b), Result::Ok);
    EXPECT_EQ(a, initials);
    EXPECT_EQ(b, initialsPreview);
    // Writing the initials went to the same row and must not have disturbed the signature pair.
    ASSERT_EQ(m_users.getSignatureFileIDs(7, a, b), Result::Ok);
    EXPECT_EQ(a, signature);
    EXPECT_EQ(b, signaturePreview);

    ASSERT_EQ(m_users.removeInitialsFileIDs(7), Result::Ok);
    a = keep;
    b = keep;
    // An emptied pair behaves like one that was never set: Ok with the outputs left alone.
    ASSERT_EQ(m_users.getInitialsFileIDs(7, a, b), Result::Ok);
    EXPECT_EQ(a, keep);
    EXPECT_EQ(b, keep);
    ASSERT_EQ(m_users.getSignatureFileIDs(7, a, b), Result::Ok);
    EXPECT_EQ(a, signature);

    // A stored text that is no identifier fails and leaves the outputs.
    RawDatabase(m_usersPath).exec("UPDATE Legals SET signatureFileID='abc'");
    a = keep;
    EXPECT_EQ(m_users.getSignatureFileIDs(7, a, b), Result::Failed);
    EXPECT_EQ(a, keep);
}

// A file row through its states: availability, release and usage count.
TEST_F(TablesTest, FileRows)
{
    FileInfo read;
    EXPECT_EQ(m_files.getFile(ID(1, 0, 0, 0), read), Result::Failed);

    ASSERT_EQ(m_files.setFile(fileInfo(1, FileInfo::DownloadIncomplete, "first")), Result::Ok);
    // Storing the same identifier again overwrites the path but does not count as another use, so
    // usageCount stays 1.
    ASSERT_EQ(m_files.setFile(fileInfo(1, FileInfo::DownloadIncomplete, "second")), Result::Ok);
    EXPECT_EQ(RawDatabase(m_filesPath).text("SELECT usageCount FROM Files", "(no row)"), "1");
    read.path = "untouched";
    // The row is there but its download is unfinished. This call tells that apart as Invalid,
    // whereas getAvailableFilePath() below answers Failed for the same row.
    EXPECT_EQ(m_files.getAvailableFile(ID(1, 0, 0, 0), read), Result::Invalid);
    EXPECT_EQ(read.path, "untouched");
    ASSERT_EQ(m_files.getFile(ID(1, 0, 0, 0), read), Result::Ok);
    EXPECT_EQ(read.path, "second");
    EXPECT_EQ(read.size, 5'000'000'000);
    EXPECT_EQ(read.state, FileInfo::DownloadIncomplete);
    EXPECT_FLOAT_EQ(read.progress, 0.25f);
    std::string path;
    EXPECT_EQ(m_files.getAvailableFilePath(ID(1, 0, 0, 0), path), Result::Failed);
    // Releasing an unfinished download reports false, and the row survives: the updateFile() below
    // still finds its path "second".
    EXPECT_FALSE(m_files.releaseFile(ID(1, 0, 0, 0)));

    ASSERT_EQ(m_files.setFile(fileInfo(2, FileInfo::UploadIncomplete, "upload")), Result::Ok);
    // An unfinished upload counts as available, unlike an unfinished download.
    EXPECT_EQ(m_files.getAvailableFilePath(ID(2, 0, 0, 0), path), Result::Ok);
    EXPECT_EQ(path, "upload");
    EXPECT_EQ(m_files.getAvailableFile(ID(2, 0, 0, 0), read), Result::Ok);
    EXPECT_FALSE(m_files.releaseFile(ID(2, 0, 0, 0)));

    // This value carries the default path "p", which makes the check that the stored path survives
    // meaningful.
    FileInfo done = fileInfo(1, FileInfo::Complete);
    done.hash = "new hash";
    ASSERT_EQ(m_files.updateFile(done), Result::Ok);
    ASSERT_EQ(m_files.getAvailableFile(done.fileID, read), Result::Ok);
    EXPECT_EQ(read.path, "second") << "updateFile keeps the path";
    EXPECT_EQ(read.hash, "new hash");

    // Set by hand, since storing a file twice does not raise the count. The releases then go 2 to
    // 1 (false, still used), 1 to none (true, row deleted), and a missing row (false).
    RawDatabase(m_filesPath).exec("UPDATE Files SET usageCount=2 WHERE state=0");
    EXPECT_FALSE(m_files.releaseFile(done.fileID));
    EXPECT_EQ(RawDatabase(m_filesPath).text("SELECT usageCount FROM Files WHERE state=0", "(no row)"), "1");
    EXPECT_TRUE(m_files.releaseFile(done.fileID));
    EXPECT_EQ(m_files.getFile(done.fileID, read), Result::Failed);
    EXPECT_FALSE(m_files.releaseFile(done.fileID));
}

// Operations from several threads on one storage are serialised, and every
// write lands.
TEST_F(TablesTest, ConcurrentWritersAllLand)
{
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is captured by value; a reference would see the loop change it while the
        // thread runs.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kFilesEach; ++i) {
                // The factor 1000 exceeds kFilesEach, so the ranges (0 to 24, 1000 to 1024 and so
                // on) never overlap and no thread overwrites another's row.
                const FileInfo info = fileInfo(static_cast<std::uint32_t>(t * 1000 + i), FileInfo::Complete);
                EXPECT_EQ(m_files.setFile(info), Result::Ok);
                FileInfo read;
                EXPECT_EQ(m_files.getAvailableFile(info.fileID, read), Result::Ok);
            }
        });
    }
    // Joining comes before the count so that the writes are finished, and destroying a thread that
    // is still joinable would end the process.
    for (auto& thread : threads)
        thread.join();
    // Four threads with 25 files give 100 rows; a lost write would lower the count.
    EXPECT_EQ(RawDatabase(m_filesPath).text("SELECT COUNT(*) FROM Files", "(no row)"),
              std::to_string(kThreads * kFilesEach));
}
