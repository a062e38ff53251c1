#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "session/Session.h"
#include "support/NonReadingPeer.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

// About 12 MB of contacts, about three times what the loopback socket
// buffers take (some 4 MB), in a few large ones: what the push costs to
// store and serialise grows with the contacts' count more than with their
// bytes, and a sanitizer build pays for each.
std::vector<ContactInfo> largeContacts()
{
    std::vector<ContactInfo> contacts;
    const std::string company(1'000'000, 'c');
    for (int i = 0; i < 12; ++i) {
        const std::string mail = "person" + std::to_string(i) + "@x.example";
        contacts.emplace_back(DocumentParticipant::ID::fromEmail(mail), 0, "Ann", "Lee", company, mail, "",
                              ContactInfo::AccountUnknown);
    }
    return contacts;
}

// The request frame's length field: once the server has it, the client is
// writing the request's body.
constexpr std::size_t kFrameHeader = 8;

// Storing and serialising 12 MB is slow in a sanitizer build on a busy
// machine (seconds each); the wait for it to end is no bound under test.
constexpr auto kPreparing = 3 * kWait;

} // namespace

using StopBoundTest = EventPumpFixture;

// The request channel's server shakes hands, reads a request's length field
// and then stops reading while a large contacts update is pushed: the push
// stalls in its write, with a step deadline far beyond the test's wait.
// stop(), stopAll() and a log-out each return all the same, and a stop
// leaves the row queued.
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
    const std::vector<ContactInfo> contacts = largeContacts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonReadingPeer deaf(kFrameHeader);
        ASSERT_TRUE(deaf.start());
        const auto channel = ProtoKernel::getInstance()->connection();
        ASSERT_TRUE(channel);
        channel->setEndpoints({deaf.endpoint()});
        pump()->queueContactsSaved(contacts);
        // The push is storing and serialising until its write begins; only
        // then can the write stall.
        ASSERT_TRUE(deaf.server().waitUntil([&] { return deaf.bytesRead() >= kFrameHeader; }, kPreparing))
            << "the push's write never began";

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
