// The fault plan on its own: the same seed gives the same faults for the
// same requests, whatever else came in between, and the switch's text.
#include "support/FaultPlan.h"

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;
using CQ::Test::FaultSite;

// One call of decide() kept as data, so that the same sequence can be played into several plans.
struct Ask
{
    FaultSite site;
    std::string operation;
};

// A request sequence touching every site.
std::vector<Ask> requests()
{
    // 400 rounds of three asks and a tick every fourth round make 1300 asks. The operations vary
    // within a site, such as protocol "32" to "36" with 80 asks each, so several sequences run
    // interleaved.
    std::vector<Ask> asks;
    for (int i = 0; i < 400; ++i) {
        asks.push_back({FaultSite::Account, i % 3 == 0 ? "login" : "get_contacts"});
        asks.push_back({FaultSite::Protocol, std::to_string(32 + i % 5)});
        asks.push_back({FaultSite::Storage, i % 2 == 0 ? "GET" : "PUT"});
        if (i % 4 == 0)
            asks.push_back({FaultSite::PushTick, "tick"});
    }
    return asks;
}

// Returns the plan's whole history, not just what this call added, so a plan played twice would
// give the faults of both runs. The tests play each plan once.
std::vector<FaultPlan::Record> play(FaultPlan& plan, const std::vector<Ask>& asks)
{
    for (const Ask& ask : asks)
        (void)plan.decide(ask.site, ask.operation);
    return plan.history();
}

} // namespace

// Same seed, same requests: the same faults in the same order; another seed
// differs; each site plays only its own kinds; the counts add up; stalls stay
// within their bound.
TEST(FaultPlanTest, SameSeedSameFaults)
{
    const std::vector<Ask> asks = requests();
    FaultPlan first(42, 0.2);
    FaultPlan second(42, 0.2);
    FaultPlan other(43, 0.2);
    const auto history = play(first, asks);
    // Two empty histories would be equal as well and prove nothing about the seed.
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(play(second, asks), history);
    EXPECT_NE(play(other, asks), history);

    // A decision without a fault leaves no record: the history is as long as the sum of the counts
    // per kind.
    std::uint64_t total = 0;
    for (const auto count : first.injected())
        total += count;
    EXPECT_EQ(total, history.size());
    for (const auto& record : history) {
        const bool push = record.site == FaultSite::PushTick;
        const bool pushKind = record.fault.kind == FaultKind::ClosePush;
        // The comparison holds both ways: ClosePush comes at push ticks alone, and a push tick
        // gets no other kind. Restart is exempt and may come at either.
        if (record.fault.kind != FaultKind::Restart) {
            EXPECT_EQ(push, pushKind)
                << FaultPlan::name(record.site) << " " << FaultPlan::name(record.fault.kind);
        }
        if (record.fault.kind == FaultKind::Stall) {
            EXPECT_GT(record.fault.stall.count(), 0);
            EXPECT_LE(record.fault.stall, first.options().maxStall);
        }
    }
    // Relies on the kinds being numbered from 0 without gaps. The fixed seed makes the outcome
    // repeatable, but another seed, rate or shorter sequence could leave a kind at 0 and fail
    // here.
    for (std::size_t kind = 0; kind < CQ::Test::kFaultKindCount; ++kind)
        EXPECT_GT(first.injected(static_cast<FaultKind>(kind)), 0U)
            << FaultPlan::name(static_cast<FaultKind>(kind));
}

// The n-th request of an operation gets its fault whatever other operations
// came in between and from how many threads: the server's peers ask at once.
TEST(FaultPlanTest, InterleavingDoesNotChangeAnOperationsFaults)
{
    FaultPlan alone(7, 0.3);
    for (int i = 0; i < 300; ++i)
        (void)alone.decide(FaultSite::Protocol, "33");

    FaultPlan busy(7, 0.3);
    std::vector<std::thread> threads;
    // One thread makes all 300 of these asks, so their order in the history is the order they were
    // asked in.
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i)
            (void)busy.decide(FaultSite::Protocol, "33");
    });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                (void)busy.decide(FaultSite::Storage, "GET");
        });
    // The history may be read only once all 1200 asks are in, and a thread destroyed while still
    // joinable ends the process.
    for (auto& thread : threads)
        thread.join();

    // Filtering keeps the relative order. The comparison with the undisturbed plan also needs a
    // record to hold nothing that depends on other operations, such as a position in the whole
    // history.
    std::vector<FaultPlan::Record> ofType;
    for (const auto& record : busy.history()) {
        if (record.site == FaultSite::Protocol)
            ofType.push_back(record);
    }
    EXPECT_EQ(ofType, alone.history());
}

// What the plan is narrowed to: rate 0 and 1, one kind, one operation.
TEST(FaultPlanTest, RateKindsAndOperationsNarrowThePlan)
{
    FaultPlan never(1, 0.0);
    // Filled by position: seed, rate, kinds, operations. An operation is written as its site's
    // name, a colon and the operation.
    FaultPlan::Options onlyDrops{5, 1.0, {FaultKind::DropReply}, {"protocol:35"}};
    FaultPlan drops(onlyDrops);
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(never.decide(FaultSite::Protocol, "35"));
        // Even at rate 1 these two get nothing, since neither is the listed operation.
        EXPECT_FALSE(drops.decide(FaultSite::Protocol, "36"));
        EXPECT_FALSE(drops.decide(FaultSite::PushTick, "tick"));
        const auto fault = drops.decide(FaultSite::Protocol, "35");
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->kind, FaultKind::DropReply);
    }
    // The summary lists kinds that never occurred too, in a fixed order.
    EXPECT_EQ(never.summary(), "server-error=0 drop-reply=0 stall=0 close-push=0 restart=0");
    EXPECT_EQ(drops.injected(FaultKind::DropReply), 100U);
}

// The text is a seed, then optionally a rate from 0 to 1, then mode names. Without a rate it is
// 0.05, also when a name follows the seed directly: "12,creation-again-408" gives seed 12 and rate
// 0.05. A trailing comma, an unknown name or a second number refuses the whole text.
TEST(FaultPlanTest, SwitchText)
{
    using CQ::Test::AnswerMode;
    using Modes = std::set<AnswerMode>;
    constexpr auto created = AnswerMode::RepeatedCreationPending;
    constexpr auto adds = AnswerMode::UpdateAddsRemovedParticipant;
    constexpr auto numbers = AnswerMode::InvitationOrderPriorities;
    struct Expected
    {
        std::uint64_t seed;
        double rate;
        Modes answers;
    };
    const struct
    {
        const char* text;
        // Empty where the text must be refused.
        std::optional<Expected> expected;
    } cases[] = {
        {"12", Expected{12, 0.05, {}}},
        {"12,0.5", Expected{12, 0.5, {}}},
        {"0,1", Expected{0, 1.0, {}}},
        {"12,0.5,creation-again-408", Expected{12, 0.5, {created}}},
        {"12,creation-again-408", Expected{12, 0.05, {created}}},
        {"12,0,update-adds-removed,creation-again-408", Expected{12, 0, {created, adds}}},
        {"7,0,priorities-by-invitation", Expected{7, 0, {numbers}}},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"12,", std::nullopt},
        {"12,1.5", std::nullopt},
        {"12,-0.1", std::nullopt},
        {"-3", std::nullopt},
        {"12,0.5,3", std::nullopt},
        {"12,0.5,creation-again-408,", std::nullopt},
        {"12,0.5,creation-again-409", std::nullopt},
        {"creation-again-408", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto parsed = FaultPlan::parse(testCase.text);
        // Stops on a mismatch, because the block below reads the expected values whenever the text
        // was parsed.
        ASSERT_EQ(parsed.has_value(), testCase.expected.has_value()) << testCase.text;
        if (parsed) {
            EXPECT_EQ(parsed->seed, testCase.expected->seed) << testCase.text;
            EXPECT_EQ(parsed->rate, testCase.expected->rate) << testCase.text;
            EXPECT_EQ(parsed->answers, testCase.expected->answers) << testCase.text;
        }
    }
    // Each mode's name must read back as that mode, which fails if two modes share a name.
    for (std::size_t i = 0; i < CQ::Test::kAnswerModeCount; ++i) {
        const auto mode = static_cast<AnswerMode>(i);
        EXPECT_EQ(FaultPlan::answerMode(FaultPlan::name(mode)), mode);
    }
}
