// Two user profiles of one machine (two users, or machines cloned from one
// image) signed in to one account: each profile's settings record gives it
// an identifier of its own, so the server keeps a push stream for each and
// neither takes the other's changes for its own. Each profile is a soak
// device process whose identifier comes from the application's settings
// store; nothing presses Sync.
#include "soak/DeviceProcess.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "support/TestDocuments.h"
#include "support/TestTime.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Soak::DeviceProcess;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::scaled;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

// Whether the profiles' records are an older version's that had signed in before any identifier
// was stored (they were all known to the server by the machine's identifier).
class TwoProfilesTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.valid());
        DemoServer::Options options;
        options.stateFolder = m_root / "server";
        options.reset = true;
        options.wireKernel = false;
        options.heartbeat = 1s;
        m_server = std::make_unique<DemoServer>(options);
        m_server->writeProfile(m_root / "profile.json");
    }

    void TearDown() override
    {
        for (auto& device : m_devices)
            (void)device->quit(scaled(60s));
        m_devices.clear();
        m_server.reset();
    }

    // A device of the demo account in a profile of its own: its data and
    // its settings record under its own home folder.
    DeviceProcess& startProfile(const std::string& name)
    {
        const std::string home = m_root / name;
        ::mkdir(home.c_str(), 0700);
        const std::string settings = home + "/.config/Tolvenard/Tolvenard Quill.conf";
        if (GetParam()) {
            ::mkdir((home + "/.config").c_str(), 0700);
            ::mkdir((home + "/.config/Tolvenard").c_str(), 0700);
            std::ofstream(settings) << "[General]\nemail_key=" << DemoModel::DemoLogin << "\n";
        }
        m_devices.push_back(std::make_unique<DeviceProcess>(
            name,
            std::vector<std::string>{CQ_SOAK_PROGRAM, "--device", "--profile", m_root / "profile.json",
                                     "--login", DemoModel::DemoLogin, "--password", DemoModel::DemoPassword,
                                     "--data", home, "--settings", settings, "--pdf",
                                     CQ::Test::testDocumentPath("three-pages.pdf")},
            home + "/device.log"));
        const std::string failed = m_devices.back()->start(scaled(120s));
        EXPECT_EQ(failed, "") << m_devices.back()->logTail();
        return *m_devices.back();
    }

    // What the device holds now, as it holds it (read locally, no pass).
    static nlohmann::json snapshot(DeviceProcess& device)
    {
        const auto answer = device.command("dump", scaled(60s));
        if (!answer || answer->rfind("ok ", 0) != 0)
            return nlohmann::json();
        std::ifstream in(answer->substr(3));
        return nlohmann::json::parse(in, nullptr, false);
    }

    TempFolder m_root;
    std::unique_ptr<DemoServer> m_server;
    std::vector<std::unique_ptr<DeviceProcess>> m_devices;
};

// A document made in one profile and a contact saved in the other reach the
// other profile by themselves.
TEST_P(TwoProfilesTest, TwoProfilesOfOneMachineSeeEachOthersChanges)
{
    DeviceProcess& first = startProfile("first");
    DeviceProcess& second = startProfile("second");
    ASSERT_TRUE(first.running() && second.running());

    const auto made = first.command("create 1", scaled(60s));
    ASSERT_TRUE(made && made->rfind("ok ", 0) == 0) << made.value_or("no answer") << first.logTail();
    const std::string document = made->substr(3, made->find(' ', 3) - 3);
    EXPECT_TRUE(eventually(
        [&] {
            const auto held = snapshot(second);
            return held.is_object() && held["documents"].contains(document);
        },
        60s))
        << "the document made in the first profile never reached the second\n"
        << second.logTail();

    const auto saved = second.command("contact-add friend7@example.test Seven", scaled(60s));
    ASSERT_TRUE(saved && saved->rfind("ok", 0) == 0) << saved.value_or("no answer") << second.logTail();
    const auto secondsBook = snapshot(second)["contacts"];
    ASSERT_TRUE(secondsBook.contains("friend7@example.test"));
    EXPECT_TRUE(eventually([&] { return snapshot(first)["contacts"] == secondsBook; }, 60s))
        << "the contact saved in the second profile never reached the first\n"
        << first.logTail();
}

INSTANTIATE_TEST_SUITE_P(Records, TwoProfilesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SignedInByAnOlderVersion" : "New";
                         });

} // namespace
