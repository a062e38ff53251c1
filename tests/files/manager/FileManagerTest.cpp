#include "files/manager/FileManager.h"

#include "foundation/Crypto.h"
#include "foundation/Listener.h"
#include "foundation/Object.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"
#include "support/FileStoragePeer.h"
#include "support/HttpTestMessage.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace EventKind = CQ::EventKind;
using CQ::FileInfo;
using CQ::FileManager;
using CQ::Object;
using CQ::Result;
using CQ::Test::FileStoragePeer;
using CQ::Test::KernelSessionFixture;

namespace {

using namespace std::chrono_literals;

constexpr int kOk = 0;
constexpr int kNoRow = 3;
constexpr int kUnreadable = 4;
constexpr int kNotReady = 5;
constexpr int kInvalid = 6;
constexpr int kRefused = 9;
const std::string kKey = "content-key-of-the-document";

// Bytes that differ from position to position, so a misplaced part shows.
std::string content(std::size_t size, unsigned seed = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed * 7) & 0xff);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return CQ::Crypto::md5HexOfStream(stream);
}

bool exists(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0;
}

unsigned modeOf(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// Names in a folder, "." and ".." left out; empty for a missing folder.
std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

void makeFolder(const std::string& path, mode_t mode = 0700)
{
    ASSERT_TRUE(::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::shared_ptr<FileManager> manager()
{
    return FileManager::getInstance();
}

std::shared_ptr<CQ::FilesStorage> filesStorage()
{
    return CQ::Storage::getInstance()->filesStorage();
}

std::optional<FileInfo> rowOf(const Object::ID& fileID)
{
    FileInfo row;
    if (filesStorage()->getFile(fileID, row) != Result::Ok)
        return std::nullopt;
    return row;
}

// One received file event.
struct Seen
{
    std::int64_t eventID;
    int kind;
    Object::ID fileID;
    Object::ID documentID;
    float progress;
};

// Records every file event of the manager, progress included.
class FileEventRecorder : public CQ::Listener
{
public:
    std::vector<int> kinds() const override
    {
        return {EventKind::FileDownloaded, EventKind::FileDownloadProgress, EventKind::FileDownloadFailed,
                EventKind::FileUploaded,   EventKind::FileUploadProgress,   EventKind::FileUploadFailed};
    }
    void onEvent(const CQ::Event& event) override
    {
        const auto& file = static_cast<const CQ::FileEvent&>(event);
        float progress = -1;
        if (event.info().eventType == EventKind::FileDownloadProgress ||
            event.info().eventType == EventKind::FileUploadProgress)
            progress = static_cast<const CQ::FileProgressEvent&>(event).progress();
        const std::lock_guard lock(m_mutex);
        m_seen.push_back(
            {event.info().eventID, event.info().eventType, file.fileID(), file.documentID(), progress});
    }

    std::vector<Seen> take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

std::vector<int> kindsOf(const std::vector<Seen>& seen, bool withProgress = false)
{
    std::vector<int> kinds;
    for (const Seen& s : seen)
        if (withProgress ||
            (s.kind != EventKind::FileDownloadProgress && s.kind != EventKind::FileUploadProgress))
            kinds.push_back(s.kind);
    return kinds;
}

class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager()->reset();
        CQ::ProtoEventer::getInstance()->setFlags(0);
        m_kernel.emplace();
        m_kernel->openStorage();
        manager()->setRootPath(m_kernel->config().dataFolder);
        ASSERT_TRUE(manager()->isReady());
        ASSERT_TRUE(m_peer.start());
        ASSERT_EQ(manager()->addListener(m_events), Result::Ok);
    }

    void TearDown() override
    {
        (void)manager()->removeListener(m_events);
        CQ::ProtoEventer::getInstance()->setFlags(0);
        manager()->reset();
        m_kernel.reset();
    }

    const CQ::SessionConfig& config() const { return m_kernel->config(); }
    std::string plainFolder() const { return config().workFolder + "/plain"; }
    std::string plainPath(const Object::ID& fileID) const { return plainFolder() + "/" + fileID.toString(); }
    std::string filesFolder() const { return config().dataFolder + "/fs"; }
    std::string encryptedPath(const Object::ID& fileID) const
    {
        return filesFolder() + "/" + fileID.toString();
    }
    std::string partPath(const Object::ID& fileID) const { return encryptedPath(fileID) + ".part"; }
    std::string filesDatabase() const { return config().dataFolder + "/db/f"; }

    // Adds `bytes` as the file with kKey; fails the test otherwise.
    void add(const Object::ID& fileID, const std::string& bytes)
    {
        const std::string source = m_kernel->folder() / ("source-" + fileID.toString());
        writeFile(source, bytes);
        ASSERT_EQ(manager()->addFile(fileID, source, kKey), kOk);
    }

    void setRow(const Object::ID& fileID, std::int32_t state, float progress)
    {
        FileInfo row = rowOf(fileID).value_or(FileInfo());
        row.fileID = fileID;
        row.path = fileID.toString();
        row.state = state;
        row.progress = progress;
        ASSERT_EQ(filesStorage()->setFile(row), Result::Ok);
    }

    std::optional<KernelSessionFixture> m_kernel;
    FileStoragePeer m_peer;
    std::shared_ptr<FileEventRecorder> m_events = std::make_shared<FileEventRecorder>();
};

const Object::ID kFile(1, 2, 3, 4);
const Object::ID kOther(5, 6, 7, 8);

} // namespace

// An added file lies encrypted (0600) in "fs" under its ID's name with a row that describes it,
// and decrypts to the source; the overload without an ID makes a new one.
TEST_F(FileManagerTest, AddFileStoresTheEncryptedFileAndItsRow)
{
    const std::string bytes = content(100 * 1024 + 3);
    add(kFile, bytes);

    const auto row = rowOf(kFile);
    ASSERT_TRUE(row);
    const auto encrypted = readFile(encryptedPath(kFile));
    ASSERT_TRUE(encrypted);
    EXPECT_NE(*encrypted, bytes);
    EXPECT_EQ(row->path, kFile.toString());
    EXPECT_EQ(row->size, static_cast<std::int64_t>(encrypted->size()));
    EXPECT_EQ(row->hash, md5Hex(*encrypted));
    EXPECT_EQ(row->state, FileInfo::Complete);
    EXPECT_EQ(row->progress, 1.0f);
    EXPECT_EQ(modeOf(encryptedPath(kFile)), 0600u);
    EXPECT_EQ(listFolder(filesFolder()), std::vector<std::string>{kFile.toString()});
    EXPECT_TRUE(manager()->isFileAvailable(kFile));
    EXPECT_EQ(readFile(manager()->getFilePath(kFile, kKey)), bytes);

    Object::ID made;
    const std::string source = m_kernel->folder() / "source";
    writeFile(source, "x");
    ASSERT_EQ(manager()->addFile(source, kKey, made), kOk);
    EXPECT_FALSE(made.isZero());
    EXPECT_TRUE(manager()->isFileAvailable(made));
}

// Adds that cannot be done write nothing and store no row, and the out ID stays untouched.
TEST_F(FileManagerTest, RefusedAddsWriteNothing)
{
    writeFile(m_kernel->folder() / "empty", "");
    writeFile(m_kernel->folder() / "source", "bytes");
    struct Case
    {
        const char* name;
        std::string source;
        std::function<void()> prepare;
        int result;
    };
    const std::vector<Case> cases = {
        {"empty source", m_kernel->folder() / "empty", {}, kUnreadable},
        {"missing source", m_kernel->folder() / "missing", {}, kUnreadable},
        {"folder as source", m_kernel->folder().path(), {}, kUnreadable},
        {"storage closed", m_kernel->folder() / "source", [] { CQ::Storage::getInstance()->close(); },
         kNotReady},
        {"not ready", m_kernel->folder() / "source", [] { manager()->reset(); }, kNotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare();
        Object::ID made;

        EXPECT_EQ(manager()->addFile(kFile, c.source, kKey), c.result);
        EXPECT_EQ(manager()->addFile(c.source, kKey, made), c.result);

        EXPECT_TRUE(made.isZero());
        EXPECT_TRUE(listFolder(filesFolder()).empty());
    }
    m_kernel->openStorage();
    EXPECT_FALSE(rowOf(kFile));
}

// A re-add replaces the encrypted file and updates size and hash but keeps the usage count, and
// the earlier plain copy goes; a re-add that cannot encrypt (empty key) keeps the earlier file
// and row, and leaves no new file behind.
TEST_F(FileManagerTest, ReAddReplacesTheFileButKeepsItsUses)
{
    add(kFile, content(5000));
    CQ::Test::RawDatabase(filesDatabase()).exec("UPDATE Files SET usageCount=2");
    ASSERT_FALSE(manager()->getFilePath(kFile, kKey).empty());

    const std::string bytes = content(70000, 1);
    add(kFile, bytes);

    EXPECT_FALSE(exists(plainPath(kFile)));
    const auto encrypted = readFile(encryptedPath(kFile));
    ASSERT_TRUE(encrypted);
    const auto row = rowOf(kFile);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size, static_cast<std::int64_t>(encrypted->size()));
    EXPECT_EQ(row->hash, md5Hex(*encrypted));
    EXPECT_EQ(CQ::Test::RawDatabase(filesDatabase()).text("SELECT usageCount FROM Files", "-"), "2");
    EXPECT_EQ(readFile(manager()->getFilePath(kFile, kKey)), bytes);

    const std::string source = m_kernel->folder() / "other";
    writeFile(source, content(10, 2));
    EXPECT_EQ(manager()->addFile(kFile, source, ""), kUnreadable);

    EXPECT_EQ(readFile(encryptedPath(kFile)), encrypted);
    EXPECT_EQ(rowOf(kFile)->hash, row->hash);
    EXPECT_EQ(listFolder(filesFolder()), std::vector<std::string>{kFile.toString()});
    manager()->removeDecryptedCopy(kFile);
    EXPECT_FALSE(exists(plainPath(kFile)));
    EXPECT_EQ(readFile(manager()->getFilePath(kFile, kKey)), bytes);
}

// A plain copy is made once (0600 in a 0700 "plain") and reused, also without a key; without a
// copy an empty key gives nothing, and a wrong key leaves nothing behind in "plain".
TEST_F(FileManagerTest, PlainCopiesAreMadeOnceAndOnlyWhole)
{
    const std::string bytes = content(40000);
    add(kFile, bytes);

    EXPECT_EQ(manager()->getFilePath(kFile, ""), "");
    EXPECT_EQ(manager()->getFilePath(kFile, "wrong key"), "");
    EXPECT_TRUE(listFolder(plainFolder()).empty());

    const std::string path = manager()->getFilePath(kFile, kKey);
    EXPECT_EQ(path, plainPath(kFile));
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(plainFolder()), 0700u);

    // Marked, so a second decryption would show.
    writeFile(path, "reused");
    EXPECT_EQ(manager()->getFilePath(kFile, kKey), path);
    EXPECT_EQ(manager()->getFilePath(kFile, ""), path);
    EXPECT_EQ(readFile(path), "reused");
    EXPECT_EQ(listFolder(plainFolder()), std::vector<std::string>{kFile.toString()});
}

// No copy is handed out for a file that is not available: a zero ID, no row, a download still
// incomplete, or a manager that is not ready.
TEST_F(FileManagerTest, NoCopyOfUnavailableFiles)
{
    add(kFile, content(3000));
    const std::string copy = manager()->getFilePath(kFile, kKey);
    ASSERT_FALSE(copy.empty());
    struct Case
    {
        const char* name;
        Object::ID fileID;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"zero ID", Object::ID(), {}},
        {"no row", kOther, {}},
        {"download incomplete", kFile, [&] { setRow(kFile, FileInfo::DownloadIncomplete, 0.5f); }},
        {"not ready", kFile, [] { manager()->reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare();
        EXPECT_EQ(manager()->getFilePath(c.fileID, kKey), "");
        EXPECT_FALSE(manager()->isFileAvailable(c.fileID));
    }
}

// A work folder or "plain" folder that is missing, a symbolic link, or open to group or others
// gets no plain copy: getFilePath gives empty, makes no "plain" and writes nothing anywhere.
TEST_F(FileManagerTest, PlainCopiesNeedAPrivateWorkFolder)
{
    add(kFile, content(3000));
    const std::string work = config().workFolder;
    const std::string elsewhere = m_kernel->folder() / "elsewhere";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"work folder missing", [] {}},
        {"work folder a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), work.c_str()), 0); }},
        {"work folder 0755", [&] { makeFolder(work, 0755); }},
        {"work folder open to its group", [&] { makeFolder(work, 0770); }},
        {"plain a link",
         [&] {
             makeFolder(work);
             ASSERT_EQ(::symlink(elsewhere.c_str(), plainFolder().c_str()), 0);
         }},
        {"plain 0705",
         [&] {
             makeFolder(work);
             makeFolder(plainFolder(), 0705);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work);
        std::filesystem::remove_all(elsewhere);
        makeFolder(elsewhere);
        c.prepare();
        const bool hadPlain = exists(plainFolder());

        EXPECT_EQ(manager()->getFilePath(kFile, kKey), "");

        EXPECT_TRUE(listFolder(elsewhere).empty());
        EXPECT_TRUE(listFolder(plainFolder()).empty());
        EXPECT_EQ(exists(plainFolder()), hadPlain);
    }
}

// Releasing drops one use; the last release removes the row, the encrypted file and the copy.
TEST_F(FileManagerTest, ReleaseRemovesTheFileWithItsLastUse)
{
    add(kFile, content(3000));
    add(kOther, content(3000, 1));
    CQ::Test::RawDatabase(filesDatabase())
        .exec("UPDATE Files SET usageCount=2 WHERE fileID='" + kOther.toString() + "'");
    ASSERT_FALSE(manager()->getFilePath(kFile, kKey).empty());
    ASSERT_FALSE(manager()->getFilePath(kOther, kKey).empty());

    manager()->releaseFile(kFile);
    manager()->releaseFile(kOther);

    EXPECT_FALSE(rowOf(kFile));
    EXPECT_FALSE(exists(encryptedPath(kFile)));
    EXPECT_FALSE(exists(plainPath(kFile)));
    EXPECT_TRUE(manager()->isFileAvailable(kOther));
    EXPECT_TRUE(exists(plainPath(kOther)));

    manager()->releaseFile(kOther);
    EXPECT_FALSE(rowOf(kOther));
    EXPECT_FALSE(exists(encryptedPath(kOther)));
    EXPECT_FALSE(exists(plainPath(kOther)));
}

// removeDecryptedCopies() empties "plain" (files, sub-folders, links) and touches nothing else,
// not even what a link in "plain" points to.
TEST_F(FileManagerTest, RemoveDecryptedCopiesEmptiesPlainOnly)
{
    add(kFile, content(3000));
    add(kOther, content(3000, 1));
    ASSERT_FALSE(manager()->getFilePath(kFile, kKey).empty());
    ASSERT_FALSE(manager()->getFilePath(kOther, kKey).empty());
    const std::string outside = config().workFolder + "/outside";
    writeFile(outside, "keep");
    makeFolder(plainFolder() + "/export");
    writeFile(plainFolder() + "/export/page.png", "png");
    ASSERT_EQ(::symlink(outside.c_str(), (plainFolder() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(config().workFolder.c_str(), (plainFolder() + "/work").c_str()), 0);

    manager()->removeDecryptedCopies();

    EXPECT_TRUE(listFolder(plainFolder()).empty());
    EXPECT_EQ(modeOf(plainFolder()), 0700u);
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_EQ(listFolder(filesFolder()).size(), 2u);
    EXPECT_TRUE(manager()->isFileAvailable(kFile));
    EXPECT_TRUE(manager()->isFileAvailable(kOther));
}

// A download cut at 40 % records state 1 and 0.4; the next one asks for the rest and, cut after
// half of it, records 0.7; the third completes: the received bytes in place with their size and
// MD5, no partial file, rising progress and the final event.
TEST_F(FileManagerTest, InterruptedDownloadsResumeToTheEnd)
{
    const std::string bytes = content(1000000);
    m_peer.setFile("/f", bytes);
    const std::string url = m_peer.url("/f");
    struct Step
    {
        std::optional<std::size_t> cut;
        std::string range;
        std::int32_t state;
        float progress;
    };
    const std::vector<Step> steps = {
        {400000, "", FileInfo::DownloadIncomplete, 0.4f},
        {300000, "bytes=400000-", FileInfo::DownloadIncomplete, 0.7f},
        {std::nullopt, "bytes=700000-", FileInfo::Complete, 1.0f},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(::testing::Message() << "download " << i + 1);
        m_peer.setBehaviour("/f", {false, step.cut, 200});
        int calls = 0;

        const std::string path =
            manager()->downloadFile(kFile, url, [&](double, double) { return ++calls > 0; });

        EXPECT_GT(calls, 0);
        EXPECT_EQ(m_peer.http().exchanges().back().request.header("Range"), step.range);
        const auto row = rowOf(kFile);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, step.state);
        EXPECT_NEAR(row->progress, step.progress, 1e-6);
        const auto seen = m_events->take();
        const bool complete = !step.cut;
        EXPECT_EQ(kindsOf(seen),
                  std::vector<int>{complete ? EventKind::FileDownloaded : EventKind::FileDownloadFailed});
        float last = 0;
        std::size_t progressEvents = 0;
        for (const Seen& s : seen) {
            EXPECT_EQ(s.eventID, 0);
            EXPECT_EQ(s.fileID, kFile);
            EXPECT_TRUE(s.documentID.isZero());
            if (s.kind == EventKind::FileDownloadProgress) {
                ++progressEvents;
                EXPECT_GE(s.progress, last);
                last = s.progress;
            }
        }
        EXPECT_GT(progressEvents, 0u);
        if (!complete) {
            EXPECT_EQ(path, "");
            EXPECT_FALSE(manager()->isFileAvailable(kFile));
            continue;
        }
        EXPECT_EQ(last, 1.0f);
        EXPECT_EQ(path, encryptedPath(kFile));
        EXPECT_TRUE(readFile(path) == bytes);
        EXPECT_EQ(row->size, 1000000);
        EXPECT_EQ(row->hash, md5Hex(bytes));
        EXPECT_EQ(row->path, kFile.toString());
        EXPECT_FALSE(exists(partPath(kFile)));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(manager()->isFileAvailable(kFile));
    }
    EXPECT_EQ(m_peer.http().requestCount(), 3u);
}

// A partial file that is already whole is answered 416: the download starts again from the
// first byte and completes. A new download of a complete file drops its stale plain copy.
TEST_F(FileManagerTest, WholePartStartsAgain)
{
    const std::string bytes = content(50000, 3);
    m_peer.setFile("/f", bytes);
    writeFile(partPath(kFile), bytes);
    setRow(kFile, FileInfo::DownloadIncomplete, 0.5f);

    EXPECT_EQ(manager()->downloadFile(kFile, m_peer.url("/f"), {}), encryptedPath(kFile));

    const auto exchanges = m_peer.http().exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].request.header("Range"), "bytes=50000-");
    EXPECT_EQ(exchanges[0].status, 416);
    EXPECT_FALSE(exchanges[1].request.hasHeader("Range"));
    EXPECT_EQ(exchanges[1].status, 200);
    EXPECT_TRUE(readFile(encryptedPath(kFile)) == bytes);
    EXPECT_EQ(rowOf(kFile)->state, FileInfo::Complete);
    EXPECT_FALSE(exists(partPath(kFile)));
    EXPECT_EQ(kindsOf(m_events->take()), std::vector<int>{EventKind::FileDownloaded});

    // The downloaded bytes are no file of this key: a copy planted under the name must go.
    makeFolder(plainFolder());
    writeFile(plainPath(kFile), "stale");
    EXPECT_EQ(manager()->downloadFile(kFile, m_peer.url("/f"), {}), encryptedPath(kFile));
    EXPECT_FALSE(exists(plainPath(kFile)));
}

// A file held here whole is downloaded again (the server's copy may differ) and that download
// fails: the file held stays as it was, available, with its row; no part of the failed attempt
// is left.
TEST_F(FileManagerTest, AFailedDownloadOfAHeldFileKeepsIt)
{
    struct Case
    {
        const char* name;
        // Sets the failure up on the peer's "/f".
        std::function<void()> arrange;
        FileManager::Progress progress;
    };
    const std::vector<Case> cases = {
        {"server error",
         [this] {
             m_peer.setHandler("/f",
                               [](const auto&) { return CQ::Test::HttpTestResponse::text(503, "busy"); });
         },
         {}},
        {"not found", [this] { m_peer.removeFile("/f"); }, {}},
        {"cut",
         [this] {
             m_peer.setBehaviour("/f", {false, 1000, 200});
         },
         {}},
        {"stopped", [] {}, [](double, double) { return false; }},
    };
    add(kFile, content(20000, 5));
    const auto held = readFile(encryptedPath(kFile));
    ASSERT_TRUE(held);
    const FileInfo before = *rowOf(kFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.setHandler("/f", {});
        m_peer.setBehaviour("/f", {});
        m_peer.setFile("/f", content(50000, 6));
        c.arrange();

        EXPECT_EQ(manager()->downloadFile(kFile, m_peer.url("/f"), c.progress), "");

        EXPECT_TRUE(manager()->isFileAvailable(kFile));
        EXPECT_TRUE(readFile(encryptedPath(kFile)) == held);
        const auto row = rowOf(kFile);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, FileInfo::Complete);
        EXPECT_EQ(row->progress, before.progress);
        EXPECT_EQ(row->hash, before.hash);
        EXPECT_EQ(row->size, before.size);
        EXPECT_FALSE(exists(partPath(kFile)));
    }
}

// While the event pump stops, a download gives empty at once and an upload 9, with no request
// and no event. A progress function that says no, or a signed-out session, ends a download
// with FileDownloadFailed and an upload with 261.
TEST_F(FileManagerTest, TransfersStopWhenTold)
{
    m_peer.setFile("/f", content(256 * 1024));
    add(kOther, content(256 * 1024, 1));

    CQ::ProtoEventer::getInstance()->setFlags(CQ::ProtoEventer::Stopping);
    EXPECT_EQ(manager()->downloadFile(kFile, m_peer.url("/f"), {}), "");
    EXPECT_EQ(manager()->uploadFile(kOther, m_peer.url("/up"), {}), kRefused);
    CQ::ProtoEventer::getInstance()->setFlags(0);
    EXPECT_EQ(m_peer.http().requestCount(), 0u);
    EXPECT_TRUE(m_events->take().empty());
    EXPECT_FALSE(rowOf(kFile));
    EXPECT_EQ(rowOf(kOther)->state, FileInfo::Complete);

    struct Case
    {
        const char* name;
        FileManager::Progress progress;
        bool signOut;
    };
    const std::vector<Case> cases = {
        {"progress says no", [](double, double) { return false; }, false},
        {"signed out", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signOut)
            m_kernel->signOut();

        EXPECT_EQ(manager()->downloadFile(kFile, m_peer.url("/f"), c.progress), "");
        EXPECT_EQ(manager()->uploadFile(kOther, m_peer.url("/up"), c.progress), kRefused);

        EXPECT_EQ(kindsOf(m_events->take()),
                  (std::vector<int>{EventKind::FileDownloadFailed, EventKind::FileUploadFailed}));
        EXPECT_EQ(rowOf(kFile)->state, FileInfo::DownloadIncomplete);
        EXPECT_EQ(rowOf(kOther)->state, FileInfo::UploadIncomplete);
        EXPECT_FALSE(m_peer.file("/up"));
    }
}

// A complete upload sends the encrypted bytes with their MD5 and marks the row complete; a
// refused one (201) marks it incomplete; rows that cannot be uploaded send nothing.
TEST_F(FileManagerTest, UploadsSendTheEncryptedFile)
{
    add(kFile, content(300000));
    const std::string encrypted = readFile(encryptedPath(kFile)).value();
    const std::string hash = rowOf(kFile)->hash;

    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/up"), {}), kOk);

    EXPECT_TRUE(m_peer.file("/up") == encrypted);
    EXPECT_EQ(m_peer.http().exchanges().back().request.header("Content-MD5"),
              CQ::Crypto::toBase64(CQ::Crypto::fromHex(hash), true));
    EXPECT_EQ(rowOf(kFile)->state, FileInfo::Complete);
    EXPECT_EQ(rowOf(kFile)->progress, 1.0f);
    const auto seen = m_events->take();
    EXPECT_EQ(kindsOf(seen), std::vector<int>{EventKind::FileUploaded});
    EXPECT_EQ(kindsOf(seen, true).front(), EventKind::FileUploadProgress);

    m_peer.setBehaviour("/created", {false, std::nullopt, 201});
    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/created"), {}), kRefused);
    EXPECT_EQ(rowOf(kFile)->state, FileInfo::UploadIncomplete);
    EXPECT_EQ(kindsOf(m_events->take()), std::vector<int>{EventKind::FileUploadFailed});
    // An incomplete upload is sent again in full.
    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/again"), {}), kOk);
    EXPECT_TRUE(m_peer.file("/again") == encrypted);
    EXPECT_EQ(kindsOf(m_events->take()), std::vector<int>{EventKind::FileUploaded});

    const std::size_t requests = m_peer.http().requestCount();
    setRow(kOther, FileInfo::DownloadIncomplete, 0.5f);
    struct Case
    {
        const char* name;
        Object::ID fileID;
        int result;
    };
    const std::vector<Case> cases = {
        {"download incomplete", kOther, kInvalid},
        {"zero ID", Object::ID(), kInvalid},
        {"no row", Object::ID(9, 9, 9, 9), kNoRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager()->uploadFile(c.fileID, m_peer.url("/up"), {}), c.result);
    }
    manager()->reset();
    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/up"), {}), kNotReady);
    EXPECT_EQ(m_peer.http().requestCount(), requests);
    EXPECT_TRUE(m_events->take().empty());
}

// Why the latest transfer failed is kept for each file until that file transfers again: the latest
// of those still failing is the file store's, and a document asks among its own files. A refusal
// while the pump stops is no failure; a reset forgets them all.
TEST_F(FileManagerTest, LastFailureIsTheLatestStillFailing)
{
    const Object::ID downloaded(7, 7, 7, 7);
    const std::string refusedUpload = "the file server gave an unexpected answer (HTTP 201)";
    const std::string refusedDownload = "the file server refused the transfer (HTTP 404)";
    add(kFile, content(1000));
    m_peer.setFile("/f", content(2000));
    m_peer.setBehaviour("/created", {false, std::nullopt, 201});
    EXPECT_EQ(manager()->lastFailure(), "");

    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/created"), {}), kRefused);
    EXPECT_EQ(manager()->downloadFile(downloaded, m_peer.url("/none"), {}), "");
    EXPECT_EQ(manager()->lastFailure(), refusedDownload);
    EXPECT_EQ(manager()->lastFailure({kFile, kOther}), refusedUpload);

    EXPECT_NE(manager()->downloadFile(downloaded, m_peer.url("/f"), {}), "");
    EXPECT_EQ(manager()->lastFailure(), refusedUpload);
    EXPECT_EQ(manager()->lastFailure({downloaded}), "");
    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/up"), {}), kOk);
    EXPECT_EQ(manager()->lastFailure(), "");

    CQ::ProtoEventer::getInstance()->setFlags(CQ::ProtoEventer::Stopping);
    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/created"), {}), kRefused);
    CQ::ProtoEventer::getInstance()->setFlags(0);
    EXPECT_EQ(manager()->lastFailure(), "");

    EXPECT_EQ(manager()->uploadFile(kFile, m_peer.url("/created"), {}), kRefused);
    EXPECT_EQ(manager()->lastFailure(), refusedUpload);
    manager()->reset();
    EXPECT_EQ(manager()->lastFailure(), "");
}

// Transfers of one file wait for each other; another file's transfer goes on meanwhile.
TEST_F(FileManagerTest, TransfersOfOneFileRunOneAtATime)
{
    const std::string bytes = content(64 * 1024);
    for (const char* path : {"/first", "/second", "/other"})
        m_peer.setFile(path, bytes);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    const auto holdFirst = [&](double, double) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        return changed.wait_for(lock, CQ::Test::scaled(CQ::Test::kWait), [&] { return release; });
    };

    std::string firstPath;
    std::string secondPath;
    std::thread first([&] { firstPath = manager()->downloadFile(kFile, m_peer.url("/first"), holdFirst); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, CQ::Test::scaled(CQ::Test::kWait), [&] { return inside; }));
    }
    std::thread second([&] { secondPath = manager()->downloadFile(kFile, m_peer.url("/second"), {}); });

    EXPECT_EQ(manager()->downloadFile(kOther, m_peer.url("/other"), {}), encryptedPath(kOther));
    for (const auto& exchange : m_peer.http().exchanges())
        EXPECT_NE(exchange.request.path, "/second");

    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(firstPath, encryptedPath(kFile));
    EXPECT_EQ(secondPath, encryptedPath(kFile));
    EXPECT_EQ(m_peer.http().exchanges().back().request.path, "/second");
}

// The root is the data folder's "fs" (made 0700), as an absolute path even for a relative data
// folder, and the current folder stays; an empty or unusable data folder leaves the manager not
// ready and without the earlier root.
TEST_F(FileManagerTest, RootFollowsTheDataFolder)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(manager()->rootPath(), filesFolder() + "/");
    EXPECT_EQ(modeOf(filesFolder()), 0700u);
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);

    const std::string second = m_kernel->folder() / "second";
    makeFolder(second);
    {
        const std::string relative = std::filesystem::relative(second, cwd).string();
        manager()->setRootPath(relative);
        EXPECT_EQ(manager()->rootPath(), second + "/fs/");
        EXPECT_TRUE(manager()->isReady());
    }
    writeFile(m_kernel->folder() / "plainfile", "x");
    for (const std::string& folder :
         {std::string(), m_kernel->folder() / "missing", m_kernel->folder() / "plainfile"}) {
        SCOPED_TRACE(folder);
        manager()->setRootPath(config().dataFolder);
        ASSERT_TRUE(manager()->isReady());

        manager()->setRootPath(folder);

        EXPECT_FALSE(manager()->isReady());
        EXPECT_EQ(manager()->rootPath(), "");
        EXPECT_EQ(manager()->addFile(kFile, m_kernel->folder() / "plainfile", kKey), kNotReady);
    }
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
    EXPECT_TRUE(listFolder(filesFolder()).empty());
}
