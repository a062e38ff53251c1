// The development server's state folder: modes, the lock, reset and the stored
// model.
#include "support/DemoState.h"

#include "support/DemoModel.h"
#include "support/FileStoragePeer.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Test::DemoModel;
using CQ::Test::DemoState;
using CQ::Test::DemoStateBusy;
using CQ::Test::FileStoragePeer;
using CQ::Test::TempFolder;

const Object::ID kFile(0x11, 0x22, 0x33, 0x44);

// Permission bits of `path` (not following a link); -1 when it is missing.
int modeOf(const std::string& path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

bool exists(const std::string& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FolderCase
{
    const char* name;
    // Made before the state opens it, with this mode; 0: not made.
    int existingMode;
};

class DemoStateModes : public ::testing::TestWithParam<FolderCase>
{};

TEST_P(DemoStateModes, FolderIsPrivateAndEveryFileIs0600)
{
    // A new state folder (with a missing parent) and an existing 0755 one
    // both end 0700; the lock, the model, a held file and a profile written
    // through it are 0600, whatever the process umask lets through.
    const TempFolder temp;
    const std::string folder = temp / "parent/state";
    if (GetParam().existingMode != 0) {
        ASSERT_EQ(::mkdir((temp / "parent").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(GetParam().existingMode)), 0);
    }
    const mode_t previous = ::umask(0);
    std::optional<DemoState> state;
    state.emplace(folder, false);
    state->saveModel({{"format", 1}});
    state->saveFile(kFile, "encrypted bytes");
    DemoState::writePrivateFile(state->defaultProfilePath(), "{}");
    ::umask(previous);

    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + "/files"), 0700);
    EXPECT_EQ(modeOf(state->lockPath()), 0600);
    EXPECT_EQ(modeOf(state->modelPath()), 0600);
    EXPECT_EQ(modeOf(folder + "/files/" + kFile.toString()), 0600);
    EXPECT_EQ(modeOf(state->defaultProfilePath()), 0600);
    if (GetParam().existingMode == 0) {
        EXPECT_EQ(modeOf(temp / "parent"), 0700);
    }
    EXPECT_EQ(readAll(state->lockPath()), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(state->loadFile(kFile), "encrypted bytes");
}

INSTANTIATE_TEST_SUITE_P(Folders, DemoStateModes,
                         ::testing::Values(FolderCase{"New", 0}, FolderCase{"Existing0755", 0755},
                                           FolderCase{"Existing0777", 0777}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoStateTest, LinkAsStateFolderIsRefused)
{
    // A link in place of the state folder is refused, and the folder it
    // points at keeps its mode and gets no lock.
    const TempFolder temp;
    ASSERT_EQ(::mkdir((temp / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (temp / "state").c_str()), 0);

    EXPECT_THROW(DemoState(temp / "state", false), std::runtime_error);
    EXPECT_EQ(modeOf(temp / "elsewhere"), 0755);
    EXPECT_FALSE(exists(temp / "elsewhere/lock"));
}

TEST(DemoStateTest, LockIsHeldForTheLifetimeOnly)
{
    // A second server on the folder is told it is busy, also when another
    // open of the lock file holds it (another process); once the first goes
    // its lock file stays behind but is not stale: the next server starts.
    const TempFolder temp;
    const std::string folder = temp / "state";
    {
        const DemoState first(folder, false);
        EXPECT_THROW(DemoState(folder, false), DemoStateBusy);
        EXPECT_THROW(DemoState(folder, true), DemoStateBusy);
    }
    ASSERT_TRUE(exists(folder + "/lock"));
    EXPECT_NO_THROW(DemoState(folder, false));

    const int other = ::open((folder + "/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_THROW(DemoState(folder, false), DemoStateBusy);
    ::close(other);
    EXPECT_NO_THROW(DemoState(folder, false));
}

TEST(DemoStateTest, BusyFolderIsNotReset)
{
    // A reset asked of a folder another server uses removes nothing.
    const TempFolder temp;
    const std::string folder = temp / "state";
    DemoState first(folder, false);
    first.saveModel({{"format", 1}});
    first.saveFile(kFile, "bytes");

    EXPECT_THROW(DemoState(folder, true), DemoStateBusy);
    EXPECT_TRUE(first.loadModel().has_value());
    EXPECT_EQ(first.loadFile(kFile), "bytes");
}

TEST(DemoStateTest, ResetRemovesModelAndFilesOnly)
{
    // Without reset the model and files stay; with it both go, and the
    // folder's other files (the CA, the profile) stay.
    const TempFolder temp;
    const std::string folder = temp / "state";
    {
        DemoState state(folder, false);
        state.saveModel({{"format", 1}, {"marker", "kept"}});
        state.saveFile(kFile, "bytes");
        DemoState::writePrivateFile(state.caPath(), "ca");
    }
    {
        const DemoState state(folder, false);
        EXPECT_EQ(state.loadModel(), (nlohmann::json{{"format", 1}, {"marker", "kept"}}));
        EXPECT_EQ(state.files(), std::vector<Object::ID>{kFile});
    }
    const DemoState state(folder, true);
    EXPECT_FALSE(state.loadModel().has_value());
    EXPECT_TRUE(state.files().empty());
    EXPECT_FALSE(state.loadFile(kFile).has_value());
    EXPECT_EQ(modeOf(folder + "/files"), 0700);
    EXPECT_EQ(readAll(state.caPath()), "ca");
}

TEST(DemoStateTest, ModelRoundTripAndDamage)
{
    // The model reads back as written and replacing it leaves no temporary
    // beside it; a damaged model is an error, not an empty model (which would
    // seed new keys over the old databases).
    const TempFolder temp;
    DemoState state(temp / "state", false);
    EXPECT_FALSE(state.loadModel().has_value());

    const nlohmann::json model = {{"format", 1}, {"accounts", {{{"id", 1001}, {"email", "a@b"}}}}};
    state.saveModel(model);
    state.saveModel(model);
    EXPECT_EQ(state.loadModel(), model);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state.folder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"files", "lock", "model.json"}));

    DemoState::writePrivateFile(state.modelPath(), "{\"format\": 1,");
    EXPECT_THROW((void)state.loadModel(), std::runtime_error);
}

TEST(DemoStateTest, RestartKeepsKeysDocumentsAndVerifiers)
{
    // A model seeded once and loaded again by a new server on the same folder
    // has the same key pairs, verifiers and seed document: the kernel's
    // storage key, derived from the user's private key, stays the same.
    const TempFolder temp;
    const std::string folder = temp / "state";
    nlohmann::json first;
    std::optional<CQ::Test::DemoAccount> demo;
    Object::ID seed;
    {
        DemoState state(folder, false);
        FileStoragePeer storage;
        const DemoModel model(state, storage);
        first = model.toJson();
        demo = model.account(DemoModel::DemoUserID);
        seed = model.seedDocument();
    }
    ASSERT_TRUE(demo.has_value());

    DemoState state(folder, false);
    FileStoragePeer storage;
    const DemoModel model(state, storage);
    EXPECT_TRUE(model.toJson() == first) << "the reloaded model differs";
    const auto again = model.account(DemoModel::DemoUserID);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->user.privateKey, demo->user.privateKey);
    EXPECT_EQ(again->user.publicKey, demo->user.publicKey);
    EXPECT_EQ(again->account.privateKey, demo->account.privateKey);
    EXPECT_EQ(again->loginVerifier, demo->loginVerifier);
    EXPECT_EQ(again->accountEncryptionKey, demo->accountEncryptionKey);
    EXPECT_EQ(model.seedDocument(), seed);
}

} // namespace
