#include "session/LegalsStorage.h"

#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "support/Eventually.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"
#include "support/RecordingListener.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::eventually;
using CQ::Test::FileServer;
using CQ::Test::FileStoragePeer;
using CQ::Test::KernelSessionFixture;
using CQ::Test::ProtocolPeer;
using CQ::Test::RawDatabase;
using CQ::Test::RecordingListener;
using namespace std::chrono_literals;
using FileID = Object::ID;
using Kinds = std::vector<int>;

namespace {

constexpr std::int64_t kLegalsUser = 42;
const std::string kAccountKey = "account-encryption-key";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<LegalsStorageImpl> store()
{
    return LegalsStorageImpl::getInstance();
}

std::shared_ptr<ProtoEventer> pump()
{
    return ProtoEventer::getInstance();
}

std::shared_ptr<UsersStorage> users()
{
    return Storage::getInstance()->usersStorage();
}

// One image pair of the Legals row as stored.
std::pair<FileID, FileID> signatureRow()
{
    FileID file;
    FileID preview;
    EXPECT_EQ(users()->getSignatureFileIDs(kLegalsUser, file, preview), Result::Ok);
    return {file, preview};
}

// A queued row as compared here: kind and payload.
using Row = std::pair<int, std::string>;

std::string fileRow(const FileID& file)
{
    return R"({"file":")" + file.toString() + R"("})";
}

// Signed out on a loopback protocol peer; the event pump installed as the
// model's recorder, as log-in does; a listener on the facade; two images
// and their previews on disk.
class LegalsStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KernelSessionFixture::Options options;
        options.userID = kLegalsUser;
        options.signIn = false;
        m_kernel.emplace(options);
        pump()->reset();
        setEventRecorder(pump());
        store()->clearLegals();
        ASSERT_EQ(LegalsStorage::getInstance()->addListener(m_listener), Result::Ok);
        for (const char* name : {"image1", "preview1", "image2", "preview2"})
            std::ofstream(path(name), std::ios::binary) << "bytes of " << name;
    }

    void TearDown() override
    {
        m_kernel->peer().releaseReplies();
        if (pump()->isStopping())
            pump()->setFlags(static_cast<std::uint8_t>(pump()->flags() & ~ProtoEventer::Stopping));
        pump()->reset();
        setEventRecorder({});
        store()->clearLegals();
        (void)LegalsStorage::getInstance()->removeListener(m_listener);
        m_kernel.reset();
    }

    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }
    std::string path(const std::string& name) const { return m_kernel->folder() / name; }
    std::string database(const char* name) const
    {
        return m_kernel->config().dataFolder + "/" + Storage::DatabaseFolderName + "/" + name;
    }

    // Log-in's share: the databases open (plain files), the user adopted
    // with `accountKey` in the account record, the images loaded.
    void signIn(const std::string& accountKey = kAccountKey)
    {
        kernel().openStorage();
        UserKeys keys;
        keys.accountEncryptionKey = accountKey;
        kernel().signIn(CQ::Test::TestKeys::userWith(kLegalsUser), keys);
        store()->loadLegals(kLegalsUser);
    }

    // From now on the pump stores what is recorded and leaves it unsent,
    // so the rows stay to be read (TearDown lets it go again).
    static void keepRecordedRows() { pump()->setFlags(ProtoEventer::Stopping); }

    // The queued rows, oldest first, once at least `count` are there.
    std::vector<Row> rowsOnce(std::size_t count)
    {
        const auto events = Storage::getInstance()->eventsStorage();
        EXPECT_TRUE(eventually([&] { return events->count() >= static_cast<std::int64_t>(count); }));
        std::vector<Row> rows;
        for (const auto& [info, document, payload] :
             events->getEventRows(SQLRequestFilters<SelectEvents>::allEvents()))
            rows.emplace_back(info.eventType, payload);
        return rows;
    }

    std::optional<KernelSessionFixture> m_kernel;
    std::shared_ptr<RecordingListener> m_listener =
        std::make_shared<RecordingListener>(Kinds{EventKind::InitialsChanged, EventKind::SignatureChanged});
};

class LegalsStorageDeathTest : public LegalsStorageTest
{};

} // namespace

// Signed out, every posted operation answers 5 and leaves its output alone.
// Signed in without the account encryption key, set and get answer 5 too:
// nothing is filed, written, queued or broadcast.
TEST_F(LegalsStorageTest, NothingRunsSignedOutAndNothingIsFiledWithoutTheAccountKey)
{
    const std::string image = path("image1");
    const std::string preview = path("preview1");
    const auto impl = store();
    struct Operation
    {
        const char* name;
        std::function<Result(std::string&)> call;
        bool needsKey;
    };
    const Operation operations[] = {
        {"getSignature", [](std::string& out) { return LegalsStorage::getSignature(out); }, true},
        {"getInitials", [](std::string& out) { return LegalsStorage::getInitials(out); }, true},
        {"getSignaturePreview", [](std::string& out) { return LegalsStorage::getSignaturePreview(out); },
         true},
        {"getInitialsPreview", [](std::string& out) { return LegalsStorage::getInitialsPreview(out); }, true},
        {"setSignature", [&](std::string&) { return LegalsStorage::setSignature(image, preview); }, true},
        {"setInitials", [&](std::string&) { return LegalsStorage::setInitials(image, preview); }, true},
        {"removeSignature", [](std::string&) { return LegalsStorage::removeSignature(); }, false},
        {"removeInitials", [](std::string&) { return LegalsStorage::removeInitials(); }, false},
        {"setSignatureFileIDs",
         [&](std::string&) { return impl->setSignatureFileIDs(FileID(1, 2, 3, 4), FileID()); }, false},
        {"setInitialsFileIDs",
         [&](std::string&) { return impl->setInitialsFileIDs(FileID(1, 2, 3, 4), FileID()); }, false},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        std::string out = "untouched";
        EXPECT_EQ(operation.call(out), Result::NotReady);
        EXPECT_EQ(out, "untouched");
    }

    signIn("");
    for (const Operation& operation : operations) {
        if (!operation.needsKey)
            continue;
        SCOPED_TRACE(operation.name);
        std::string out = "untouched";
        EXPECT_EQ(operation.call(out), Result::NotReady);
        EXPECT_EQ(out, "untouched");
    }
    EXPECT_FALSE(LegalsStorage::hasSignature());
    EXPECT_FALSE(LegalsStorage::hasInitials());
    EXPECT_EQ(RawDatabase(database("f")).text("SELECT COUNT(*) FROM Files", "-"), "0");
    EXPECT_EQ(RawDatabase(database("u")).text("SELECT COUNT(*) FROM Legals", "-"), "0");
    EXPECT_TRUE(std::filesystem::is_empty(kernel().config().dataFolder + "/fs"));
    EXPECT_EQ(pump()->outgoingTaskCount(), 0);
    EXPECT_EQ(Storage::getInstance()->eventsStorage()->count(), 0);
    EXPECT_TRUE(m_listener->received().empty());
}

// Each image is filed encrypted, named in its columns of the Legals row,
// handed out as a plain copy (the preview too), and removed again: the
// preview's file goes, the image's stays while its upload waits unsent, and
// the pump records FileUploaded and the image's kind for the set, FileDeleted and the kind
// for the removal; the facade's listeners hear the kind twice.
TEST_F(LegalsStorageTest, EachImageIsFiledHandedOutAndRemoved)
{
    struct Image
    {
        const char* name;
        int kind;
        std::function<Result(const std::string&, const std::string&)> set;
        std::function<Result(std::string&)> get;
        std::function<Result(std::string&)> getPreview;
        std::function<Result()> remove;
        std::function<bool()> has;
        std::function<Result(FileID&, FileID&)> readRow;
    };
    const Image images[] = {
        {"initials", EventKind::InitialsChanged, LegalsStorage::setInitials, LegalsStorage::getInitials,
         LegalsStorage::getInitialsPreview, LegalsStorage::removeInitials, LegalsStorage::hasInitials,
         [](FileID& file, FileID& preview) {
             return users()->getInitialsFileIDs(kLegalsUser, file, preview);
         }},
        {"signature", EventKind::SignatureChanged, LegalsStorage::setSignature, LegalsStorage::getSignature,
         LegalsStorage::getSignaturePreview, LegalsStorage::removeSignature, LegalsStorage::hasSignature,
         [](FileID& file, FileID& preview) {
             return users()->getSignatureFileIDs(kLegalsUser, file, preview);
         }},
    };
    signIn();
    keepRecordedRows();
    const auto files = FileManager::getInstance();
    std::size_t rowsSoFar = 0;
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        m_listener->clear();
        ASSERT_EQ(image.set(path("image1"), path("preview1")), Result::Ok);
        EXPECT_TRUE(image.has());
        FileID file;
        FileID preview;
        ASSERT_EQ(image.readRow(file, preview), Result::Ok);
        EXPECT_FALSE(file.isZero());
        EXPECT_FALSE(preview.isZero());
        EXPECT_NE(readFile(kernel().config().dataFolder + "/fs/" + file.toString()), "bytes of image1");

        std::string copy;
        ASSERT_EQ(image.get(copy), Result::Ok);
        EXPECT_EQ(readFile(copy), "bytes of image1");
        ASSERT_EQ(image.getPreview(copy), Result::Ok);
        EXPECT_EQ(readFile(copy), "bytes of preview1");

        EXPECT_EQ(image.remove(), Result::Ok);
        EXPECT_FALSE(image.has());
        FileID left;
        FileID leftPreview;
        ASSERT_EQ(image.readRow(left, leftPreview), Result::Ok);
        EXPECT_TRUE(left.isZero());
        EXPECT_TRUE(leftPreview.isZero());
        // The image's upload (FileUploaded) still waits unsent, so its file stays for
        // it; the preview has no upload and goes.
        EXPECT_TRUE(files->isFileAvailable(file));
        EXPECT_FALSE(files->isFileAvailable(preview));
        EXPECT_EQ(image.get(copy), Result::Failed);
        EXPECT_EQ(m_listener->received(), (Kinds{image.kind, image.kind}));

        const std::vector<Row> rows = rowsOnce(rowsSoFar + 4);
        const std::vector<Row> expected{{EventKind::FileUploaded, fileRow(file)},
                                        {image.kind, "null"},
                                        {image.kind, "null"},
                                        {EventKind::FileDeleted, fileRow(file)}};
        ASSERT_EQ(rows.size(), rowsSoFar + 4);
        EXPECT_EQ(std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(rowsSoFar), rows.end()),
                  expected);
        rowsSoFar = rows.size();
    }
}

// Replacing a stored signature: the row names the new files, the old image
// and preview lose one use each, and the server hears, in this order, the
// check of the new image (CQ_FILE_CHECK), the legals update of the
// signature (CQ_LEGALS_UPDATE, type 16) naming it, and only then the old
// image's deletion (CQ_FILE_DELETE).
TEST_F(LegalsStorageTest, ReplacingASignatureReleasesTheOldFilesAndPushesInOrder)
{
    FileStoragePeer fileStorage;
    ASSERT_TRUE(fileStorage.start());
    FileServer::acceptUploads(peer(), fileStorage);
    // The requests of `type` received from the `from`-th on.
    const auto legalsUpdatesFrom = [&](std::size_t from) {
        std::vector<ProtocolPeer::Request> updates;
        const auto received = peer().received();
        for (std::size_t i = from; i < received.size(); ++i) {
            if (received[i].request.message_type() == corequill::CQ_LEGALS_UPDATE)
                updates.push_back(received[i].request);
        }
        return updates;
    };
    signIn();

    ASSERT_EQ(LegalsStorage::setSignature(path("image1"), path("preview1")), Result::Ok);
    ASSERT_TRUE(peer().server().waitUntil([&] { return !legalsUpdatesFrom(0).empty(); }, 10s));
    const auto [oldImage, oldPreview] = signatureRow();
    // Each old file has a second use, so one release leaves it in place.
    RawDatabase(database("f"))
        .exec("UPDATE Files SET usageCount=2 WHERE fileID IN ('" + oldImage.toString() + "', '" +
              oldPreview.toString() + "')");
    const std::size_t before = peer().requestCount();

    ASSERT_EQ(LegalsStorage::setSignature(path("image2"), path("preview2")), Result::Ok);
    const auto [newImage, newPreview] = signatureRow();
    EXPECT_NE(newImage, oldImage);
    EXPECT_NE(newPreview, oldPreview);
    EXPECT_FALSE(newPreview.isZero());
    const auto impl = store();
    EXPECT_EQ(impl->fileIDs().signatureFileID, newImage);
    EXPECT_EQ(impl->fileIDs().signaturePreviewFileID, newPreview);
    const auto usesOf = [&](const FileID& file) {
        return RawDatabase(database("f"))
            .text("SELECT usageCount FROM Files WHERE fileID='" + file.toString() + "'", "gone");
    };
    EXPECT_EQ(usesOf(oldImage), "1");
    EXPECT_EQ(usesOf(oldPreview), "1");
    EXPECT_EQ(usesOf(newImage), "1");

    // The old image's deletion comes last.
    ASSERT_TRUE(peer().server().waitUntil(
        [&] {
            const auto all = peer().received();
            return std::any_of(
                all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                [](const auto& r) { return r.request.message_type() == corequill::CQ_FILE_DELETE; });
        },
        10s));
    std::vector<std::pair<int, FileID>> sent;
    const auto received = peer().received();
    for (std::size_t i = before; i < received.size(); ++i) {
        const ProtocolPeer::Request& request = received[i].request;
        switch (request.message_type()) {
        case corequill::CQ_FILE_DELETE:
            sent.emplace_back(corequill::CQ_FILE_DELETE,
                              idFromProto(request.file_delete().files(0).file_id()));
            break;
        case corequill::CQ_FILE_CHECK:
            sent.emplace_back(99, idFromProto(request.file_check().files(0).file_id()));
            break;
        case corequill::CQ_LEGALS_UPDATE:
            EXPECT_EQ(request.legals_update().type(), corequill::LEGALS_SIGNATURE);
            sent.emplace_back(112, idFromProto(request.legals_update().file()));
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(sent, (std::vector<std::pair<int, FileID>>{{corequill::CQ_FILE_CHECK, newImage},
                                                         {corequill::CQ_LEGALS_UPDATE, newImage},
                                                         {corequill::CQ_FILE_DELETE, oldImage}}));
    EXPECT_EQ(fileStorage.file("/upload/" + newImage.toString()).has_value(), true);
    EXPECT_EQ(m_listener->received(), (Kinds{EventKind::SignatureChanged, EventKind::SignatureChanged}));
}

// Setting or removing an image with the events queue refusing rows (as a
// full disk would): the change could never reach the server, so the call
// fails and the Legals row stays as it was, with nothing queued, sent or
// announced. A process ended between the row's write and the events' write
// left the same state: the image changed here, never sent.
TEST_F(LegalsStorageTest, AnImageChangeThatCannotBeQueuedIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<Result()> change;
    };
    const Case cases[] = {
        {"set", [&] { return LegalsStorage::setSignature(path("image2"), path("preview2")); }},
        {"remove", [] { return LegalsStorage::removeSignature(); }},
    };
    signIn();
    keepRecordedRows();
    ASSERT_EQ(LegalsStorage::setSignature(path("image1"), path("preview1")), Result::Ok);
    const auto events = Storage::getInstance()->eventsStorage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = signatureRow();
        const std::int64_t queued = events->count();
        m_listener->clear();
        RawDatabase(database("e"))
            .exec(
                "CREATE TRIGGER refuse BEFORE INSERT ON Events BEGIN SELECT RAISE(ABORT, 'disk full'); END");

        EXPECT_NE(c.change(), Result::Ok);
        RawDatabase(database("e")).exec("DROP TRIGGER refuse");

        EXPECT_EQ(signatureRow(), before);
        EXPECT_EQ(store()->fileIDs().signatureFileID, before.first);
        EXPECT_EQ(events->count(), queued);
        EXPECT_TRUE(m_listener->received().empty());
    }
}

// An image whose upload still waits (the server was not reached yet) is kept
// when another image replaces it or the image is removed: released, its
// upload would find nothing to send, stay failed for good and hold back the
// account's later image changes, so the server kept an older image than
// this device.
TEST_F(LegalsStorageTest, AnImageWhoseUploadWaitsIsKeptWhenReplacedOrRemoved)
{
    signIn();
    keepRecordedRows();
    const auto files = FileManager::getInstance();
    struct Case
    {
        const char* name;
        std::function<Result()> change;
    };
    const Case cases[] = {
        {"replaced", [&] { return LegalsStorage::setInitials(path("image2"), path("preview2")); }},
        {"removed", [] { return LegalsStorage::removeInitials(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LegalsStorage::setInitials(path("image1"), path("preview1")), Result::Ok);
        const FileID waiting = store()->fileIDs().initialsFileID;
        ASSERT_TRUE(files->isFileAvailable(waiting));

        ASSERT_EQ(c.change(), Result::Ok);
        EXPECT_TRUE(files->isFileAvailable(waiting));
        const auto rows = rowsOnce(1);
        EXPECT_NE(std::find(rows.begin(), rows.end(), Row{EventKind::FileUploaded, fileRow(waiting)}),
                  rows.end());
    }
}

// Changes that change nothing: both paths empty with nothing stored (9,
// nothing recorded or broadcast), the server delivering the stored
// identifiers (9, no broadcast), and a removal with nothing stored (0; the
// change is recorded and broadcast, but no file deletion). A preview is not
// handed out without its image (3).
TEST_F(LegalsStorageTest, ChangesThatChangeNothing)
{
    signIn();
    keepRecordedRows();
    const auto impl = store();

    EXPECT_EQ(LegalsStorage::setSignature("", ""), Result::Rejected);
    EXPECT_EQ(pump()->outgoingTaskCount(), 0);
    EXPECT_EQ(Storage::getInstance()->eventsStorage()->count(), 0);

    const FileID preview(5, 6, 7, 8);
    EXPECT_EQ(impl->setSignatureFileIDs(FileID(), preview), Result::Ok);
    std::string out = "untouched";
    EXPECT_EQ(LegalsStorage::getSignaturePreview(out), Result::Failed);
    EXPECT_EQ(out, "untouched");

    const FileID image(1, 2, 3, 4);
    EXPECT_EQ(impl->setSignatureFileIDs(image, preview), Result::Ok);
    EXPECT_EQ(impl->setSignatureFileIDs(image, preview), Result::Rejected);
    EXPECT_EQ(signatureRow(), std::make_pair(image, preview));
    EXPECT_EQ(m_listener->received(), (Kinds{EventKind::SignatureChanged, EventKind::SignatureChanged}));
    EXPECT_EQ(pump()->outgoingTaskCount(), 0) << "server deliveries are not recorded";

    m_listener->clear();
    EXPECT_EQ(LegalsStorage::removeInitials(), Result::Ok);
    EXPECT_EQ(rowsOnce(1), (std::vector<Row>{{EventKind::InitialsChanged, "null"}}));
    EXPECT_EQ(m_listener->received(), (Kinds{EventKind::InitialsChanged}));
}

// Log-out's clear empties the four identifiers and forgets the user (later
// changes answer 5); log-in's load takes them from the row again, and makes
// the image's plain copy only while the account encryption key is known.
TEST_F(LegalsStorageTest, ClearForgetsAndLoadTakesTheRowBack)
{
    signIn();
    ASSERT_EQ(LegalsStorage::setSignature(path("image1"), path("preview1")), Result::Ok);
    ASSERT_EQ(LegalsStorage::setInitials(path("image2"), ""), Result::Ok);
    const auto impl = store();
    const LegalsStorageImpl::FileIDs stored = impl->fileIDs();
    EXPECT_TRUE(stored.initialsPreviewFileID.isZero()) << "no preview path, no preview";

    const std::string plain = kernel().config().workFolder + "/" + FileManager::PlainFolderName;
    const auto copies = [&] {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(plain)) {
            for (const auto& entry : std::filesystem::directory_iterator(plain))
                names.push_back(entry.path().filename().string());
        }
        return names;
    };
    FileManager::getInstance()->removeDecryptedCopies();
    ASSERT_TRUE(copies().empty());

    impl->clearLegals();
    const LegalsStorageImpl::FileIDs none = impl->fileIDs();
    EXPECT_TRUE(none.initialsFileID.isZero());
    EXPECT_TRUE(none.initialsPreviewFileID.isZero());
    EXPECT_TRUE(none.signatureFileID.isZero());
    EXPECT_TRUE(none.signaturePreviewFileID.isZero());
    EXPECT_FALSE(LegalsStorage::hasSignature());
    EXPECT_FALSE(LegalsStorage::hasInitials());
    EXPECT_EQ(LegalsStorage::setSignature(path("image2"), ""), Result::NotReady);
    EXPECT_EQ(LegalsStorage::removeInitials(), Result::NotReady);

    UserKeys noKey = SessionImpl::getInstance()->userKeys();
    noKey.accountEncryptionKey.clear();
    SessionImpl::getInstance()->setUserKeys(noKey);
    impl->loadLegals(kLegalsUser);
    EXPECT_EQ(impl->fileIDs().signatureFileID, stored.signatureFileID);
    EXPECT_EQ(impl->fileIDs().signaturePreviewFileID, stored.signaturePreviewFileID);
    EXPECT_EQ(impl->fileIDs().initialsFileID, stored.initialsFileID);
    EXPECT_TRUE(copies().empty()) << "no plain copy without the key";

    UserKeys withKey = noKey;
    withKey.accountEncryptionKey = kAccountKey;
    SessionImpl::getInstance()->setUserKeys(withKey);
    impl->loadLegals(kLegalsUser);
    std::vector<std::string> made = copies();
    std::sort(made.begin(), made.end());
    std::vector<std::string> images{stored.initialsFileID.toString(), stored.signatureFileID.toString()};
    std::sort(images.begin(), images.end());
    EXPECT_EQ(made, images);
}

#ifndef NDEBUG
// A listener that waits on the store from the store's own worker (here by
// asking for the image while a change is broadcast) would wait forever;
// debug builds abort with a message instead.
TEST_F(LegalsStorageDeathTest, WaitingFromTheWorkerAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    signIn();
    class CallingBack : public Listener
    {
    public:
        std::vector<int> kinds() const override { return {EventKind::SignatureChanged}; }
        void onEvent(const Event&) override
        {
            std::string path;
            (void)LegalsStorage::getSignature(path);
        }
    };
    const auto listener = std::make_shared<CallingBack>();
    ASSERT_EQ(LegalsStorage::getInstance()->addListener(listener), Result::Ok);
    EXPECT_DEATH(
        {
            // A wait that does hang ends the child without the message.
            ::alarm(30);
            (void)store()->setSignatureFileIDs(FileID(1, 2, 3, 4), FileID());
        },
        "waited on from the worker's own thread");
    (void)LegalsStorage::getInstance()->removeListener(listener);
}
#endif
