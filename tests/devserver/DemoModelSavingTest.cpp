// The development server saving its model: changes are answered while the
// model file is being written, every answered change is stored by a restart
// and by a stop, accounts and passwords are stored before their answer, the
// file is replaced whole and stays private, and a failed write is told and
// tried again.
#include "protocol/HttpRequest.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/DemoState.h"
#include "support/Eventually.h"
#include "support/FaultPlan.h"
#include "support/FileStoragePeer.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::DemoState;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;
using CQ::Test::FileStoragePeer;
using CQ::Test::TempFolder;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string savedContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string signIn(DemoModel& model)
{
    return model
        .accountAction({{"action", "login"},
                        {"login", DemoModel::DemoLogin},
                        {"password", DemoModel::DemoPassword},
                        {"deviceid", "saving-device"}})
        .body.value("session", std::string());
}

json rename(const std::string& session, const std::string& firstName)
{
    return {{"action", "changeuserflname"},
            {"session", session},
            {"firstname", firstName},
            {"lastname", "Saved"},
            {"company", ""}};
}

// The stored account `id` as model.json has it now (no flush); an empty
// object when absent.
json storedAccount(const DemoState& state, std::int64_t id)
{
    const std::optional<json> stored = state.loadModel();
    if (stored) {
        for (const json& account : stored->at("accounts")) {
            if (account.at("id") == id)
                return account;
        }
    }
    return json::object();
}

// Holds the model writes of a state once armed, until released (or a
// generous deadline, so that a test that fails never hangs).
class HeldWrites
{
public:
    explicit HeldWrites(DemoState& state)
    {
        state.setBeforeModelWrite([this] {
            std::unique_lock lock(m_mutex);
            if (!m_armed || m_released)
                return;
            m_writing = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, 2 * CQ::Test::scaled(CQ::Test::kWait), [this] { return m_released; });
        });
    }

    void arm()
    {
        const std::lock_guard lock(m_mutex);
        m_armed = true;
    }

    bool waitUntilWriting()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, CQ::Test::scaled(CQ::Test::kWait), [this] { return m_writing; });
    }

    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_writing = false;
    bool m_released = false;
};

} // namespace

// A change is answered at once, not after the whole model is written: while
// one write of the model is held, further changes are still answered; once
// the model goes away (a normal stop), the next model on the folder has
// every answered change.
TEST(DemoModelSavingTest, ChangesAreAnsweredWhileTheModelIsWrittenAndAStopKeepsThemAll)
{
    const TempFolder temp;
    DemoState state(temp / "state", false);
    FileStoragePeer storage;
    HeldWrites held(state);
    std::optional<DemoModel> model;
    model.emplace(state, storage);
    const std::string session = signIn(*model);
    ASSERT_FALSE(session.empty());
    held.arm();

    const auto answered = [&](const std::string& firstName) {
        auto answer = std::async(std::launch::async, [&, firstName] {
            return model->accountAction(rename(session, firstName)).body.value("response", 0);
        });
        if (answer.wait_for(CQ::Test::scaled(CQ::Test::kWait)) != std::future_status::ready) {
            held.release();
            return false;
        }
        return answer.get() == 200;
    };
    EXPECT_TRUE(answered("First")) << "a change waits for the model's write";
    ASSERT_TRUE(held.waitUntilWriting());
    EXPECT_TRUE(answered("Second")) << "a change waits for an earlier change's write";
    EXPECT_TRUE(answered("Third")) << "a change waits for an earlier change's write";
    held.release();

    model.reset();
    const DemoModel again(state, storage);
    EXPECT_EQ(again.account(DemoModel::DemoUserID)->firstName, "Third");
    EXPECT_TRUE(again.inconsistencies().empty());
}

// Changes answered in quick succession, then the fault plan's restart: the
// restart leaves model.json with every change answered before it; a change
// after it is stored by the stop, and the next server has it.
TEST(DemoModelSavingTest, AnsweredChangesAreStoredByTheRestartFaultAndByAStop)
{
    const TempFolder temp;
    FaultPlan::Options faults;
    faults.rate = 1;
    faults.kinds = {FaultKind::Restart};
    faults.operations = {"account:getpublicuserinfo"};
    faults.limit = 1;
    const auto plan = std::make_shared<FaultPlan>(faults);
    DemoServer::Options options{temp.path(), false, false};
    options.faults = plan;
    std::optional<DemoServer> server;
    server.emplace(options);
    const std::string session = signIn(server->model());
    ASSERT_FALSE(session.empty());

    // The account service as the kernel's client calls it: whether an
    // answer came, and its code.
    const auto call = [&](const json& action) -> std::optional<int> {
        CQ::HttpRequest request;
        request.url = server->serviceSettings().accountServiceURL;
        request.caPath = server->state().caPath();
        request.settings.timeLimit = CQ::Test::scaled(10s);
        const CQ::HttpReply reply = request.putJson(action);
        const json body = json::parse(reply.body, nullptr, false);
        if (reply.code != 0 || !body.is_object())
            return std::nullopt;
        return body.value("response", 0);
    };
    for (const char* name : {"One", "Two", "Three"})
        EXPECT_EQ(call(rename(session, name)), 200);
    EXPECT_EQ(call({{"action", "getpublicuserinfo"}, {"session", session}, {"userid", "1002"}}),
              std::nullopt);
    ASSERT_TRUE(CQ::Test::eventually([&] { return server->restarts() == 1; }));
    EXPECT_EQ(storedAccount(server->state(), DemoModel::DemoUserID).value("firstName", ""), "Three");

    EXPECT_EQ(call(rename(session, "Four")), 200);
    server.reset();
    DemoServer again({temp.path(), false, false});
    EXPECT_EQ(again.model().account(DemoModel::DemoUserID)->firstName, "Four");
}

// What a device could not do without, should the server be killed right
// after its answer, is on disk before the answer: a new account, and a
// password change (its new verifier and re-encrypted private key).
TEST(DemoModelSavingTest, AccountsAndPasswordsAreStoredBeforeTheirAnswer)
{
    const TempFolder temp;
    DemoState state(temp / "state", false);
    FileStoragePeer storage;
    DemoModel model(state, storage);
    const std::string session = signIn(model);
    ASSERT_FALSE(session.empty());

    const json registration = {{"action", "register_v2"},
                               {"login", "stored@tolvenard.test"},
                               {"password", "stored-password"},
                               {"firstname", "Stored"},
                               {"lastname", "Account"},
                               {"company", ""},
                               {"i_agree_terms_and_conditions", true}};
    ASSERT_EQ(model.accountAction(registration).body.value("response", 0), 200);
    const auto registered = model.accountByEmail("stored@tolvenard.test");
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(storedAccount(state, registered->id).value("email", ""), "stored@tolvenard.test");

    // A rename first, so that a write of the model is due when the password changes.
    ASSERT_EQ(model.accountAction(rename(session, "Before")).body.value("response", 0), 200);
    ASSERT_EQ(model
                  .accountAction({{"action", "changeaccountpassword"},
                                  {"session", session},
                                  {"password", DemoModel::DemoPassword},
                                  {"newpassword", "changed-password"}})
                  .body.value("response", 0),
              200);
    const auto changed = model.account(DemoModel::DemoUserID);
    const json stored = storedAccount(state, DemoModel::DemoUserID);
    EXPECT_EQ(stored.value("loginVerifier", ""), changed->loginVerifier);
    EXPECT_EQ(stored.value("user", json::object()).value("privateKey", ""), changed->user.privateKey);
    EXPECT_EQ(stored.value("firstName", ""), "Before");
}

// The model file is written beside and renamed over the old one: a link to
// the old file still reads the old model whole, the new one reads as the
// model, it is 0600, and no temporary is left.
TEST(DemoModelSavingTest, TheModelFileIsReplacedWholeAndStaysPrivate)
{
    const TempFolder temp;
    DemoState state(temp / "state", false);
    FileStoragePeer storage;
    DemoModel model(state, storage);
    const std::string before = savedContent(state.modelPath());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(::link(state.modelPath().c_str(), (temp / "old-model.json").c_str()), 0);

    const std::string session = signIn(model);
    for (const char* name : {"Replaced", "Replaced again"})
        ASSERT_EQ(model.accountAction(rename(session, name)).body.value("response", 0), 200);
    ASSERT_TRUE(model.flush());

    EXPECT_TRUE(savedContent(temp / "old-model.json") == before) << "the old model file was written over";
    EXPECT_EQ(storedAccount(state, DemoModel::DemoUserID).value("firstName", ""), "Replaced again");
    EXPECT_EQ(state.loadModel(), model.toJson());
    struct stat status = {};
    ASSERT_EQ(::lstat(state.modelPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state.folder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"files", "lock", "model.json"}));
}

// A write that fails (a full disk, say) is not taken for a save: flush()
// and the model's own check say so, the write is tried again and stores
// the change once it can; a stop whose last write fails still ends.
TEST(DemoModelSavingTest, AFailedWriteIsToldAndTriedAgain)
{
    const TempFolder temp;
    DemoState state(temp / "state", false);
    FileStoragePeer storage;
    std::atomic<bool> failing{false};
    state.setBeforeModelWrite([&] {
        if (failing)
            throw std::runtime_error("no space left on the test's device");
    });
    std::optional<DemoModel> model;
    model.emplace(state, storage);
    const std::string session = signIn(*model);
    ASSERT_FALSE(session.empty());

    failing = true;
    ASSERT_EQ(model->accountAction(rename(session, "Pending")).body.value("response", 0), 200);
    EXPECT_FALSE(model->flush());
    EXPECT_FALSE(model->inconsistencies().empty());
    EXPECT_EQ(storedAccount(state, DemoModel::DemoUserID).value("firstName", ""), "Demo");

    failing = false;
    EXPECT_TRUE(model->flush());
    EXPECT_EQ(storedAccount(state, DemoModel::DemoUserID).value("firstName", ""), "Pending");
    EXPECT_TRUE(model->inconsistencies().empty());

    failing = true;
    ASSERT_EQ(model->accountAction(rename(session, "Never stored")).body.value("response", 0), 200);
    model.reset();
    EXPECT_EQ(storedAccount(state, DemoModel::DemoUserID).value("firstName", ""), "Pending");
}
