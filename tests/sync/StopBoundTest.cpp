#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "session/Session.h"
#include "support/NonReadingPeer.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

// About 12 MB of contacts: far more than the socket buffers take.
std::vector<ContactInfo> manyContacts()
{
    std::vector<ContactInfo> contacts;
    const std::string company(300, 'c');
    for (int i = 0; i < 30'000; ++i) {
        const std::string mail = "person" + std::to_string(i) + "@x.example";
        contacts.emplace_back(DocumentParticipant::ID::fromEmail(mail), 0, "Ann", "Lee", company, mail, "",
                              ContactInfo::AccountUnknown);
    }
    return contacts;
}

} // namespace

using StopBoundTest = EventPumpFixture;

// The request channel's server shakes hands and then stops reading while a
// large contacts update is pushed: the push stalls in its write, with a step
// deadline far beyond the test's wait. stop(), stopAll() and a log-out each
// return all the same, and a stop leaves the row queued.
TEST_F(StopBoundTest, StopAndLogOutReturnWhileAPushStalls)
{
    struct Case
    {
        const char* name;
        std::function<void()> action;
        bool rowKept;
    };
    const Case cases[] = {
        {"stop", [] { pump()->stop(); }, true},
        {"stopAll", [] { pump()->stopAll(); }, true},
        {"log-out", [] { (void)Session::logout(); }, false},
    };
    const std::vector<ContactInfo> contacts = manyContacts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonReadingPeer deaf;
        ASSERT_TRUE(deaf.start());
        const auto channel = ProtoKernel::getInstance()->connection();
        ASSERT_TRUE(channel);
        channel->setEndpoints({deaf.endpoint()});
        pump()->queueContactsSaved(contacts);
        ASSERT_TRUE(deaf.server().waitUntil([&] { return deaf.server().connectionsAccepted() >= 1; }, kWait))
            << "the push never reached the server";

        auto stopping = std::async(std::launch::async, c.action);
        const bool returned = stopping.wait_for(scaled(kWait)) == std::future_status::ready;
        if (!returned)
            deaf.stop(); // ends the stalled write, so the test can end
        ASSERT_TRUE(returned) << "the stop waited on the stalled push";
        stopping.get();
        if (c.rowKept) {
            ASSERT_EQ(rows().size(), 1u);
            EXPECT_EQ(std::get<0>(rows().front()), 15);
            clearEvents();
        }
        channel->setEndpoints({peer().endpoint()});
    }
}

} // namespace CQ::Test
