#include "foundation/Shareton.h"

#include "foundation/SharedFromThis.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int> g_constructions{0};

class Counted : public CQ::Shareton<Counted>
{
    friend class CQ::Shareton<Counted>;

    Counted()
    {
        ++g_constructions;
        // Widen the window in which a second thread could also construct.
        std::this_thread::yield();
    }
};

class Plain : public CQ::Shareton<Plain>
{};

class Late : public CQ::Shareton<Late>
{};

// Made before Late's instance, so destroyed after it at exit: asks for the
// instance then and ends the process with what it got.
struct LateCaller
{
    ~LateCaller()
    {
        try {
            (void)Late::getInstance();
            std::_Exit(2);
        } catch (const std::bad_weak_ptr&) {
            std::_Exit(0);
        }
    }
};

// Notes its construction: a singleton only removals at exit ask for.
std::atomic<bool> g_unaskedMade{false};

class Unasked : public CQ::Shareton<Unasked>
{
    friend class CQ::Shareton<Unasked>;

    Unasked() { g_unaskedMade = true; }
};

// Destroyed at exit: asks for Unasked's instance only if alive, as a
// listener's removal does, and ends the process with what happened.
struct RemoverAtExit
{
    ~RemoverAtExit() { std::_Exit(Unasked::instanceIfAlive() || g_unaskedMade ? 2 : 0); }
};

class Asked : public CQ::Shareton<Asked>
{};

} // namespace

// A singleton first asked for at exit, by a caller that only wants it if it
// lives, is not made then: nothing starts among objects already destroyed.
TEST(SharetonDeathTest, ACallerAtExitDoesNotMakeASingletonNobodyMade)
{
    EXPECT_EXIT(
        {
            static RemoverAtExit remover;
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Before anyone made it, instanceIfAlive() answers null and makes nothing;
// once made, it hands out the one instance, as getInstanceUnlessGone() does.
TEST(Shareton, InstanceIfAliveNeverMakesOne)
{
    EXPECT_EQ(Asked::instanceIfAlive(), nullptr);
    EXPECT_EQ(Asked::instanceIfAlive(), nullptr);
    const auto made = Asked::getInstanceUnlessGone();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Asked::instanceIfAlive(), made);
    EXPECT_EQ(Asked::getInstance(), made);
}

// A thread that asks for an instance while the process ends, after its
// statics have gone, is refused with std::bad_weak_ptr, never handed memory
// that was freed.
TEST(SharetonDeathTest, ACallAfterExitIsRefused)
{
    EXPECT_EXIT(
        {
            static LateCaller caller;
            (void)Late::getInstance();
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Concurrent first calls create exactly one instance and all get it.
TEST(Shareton, ConcurrentFirstCallsCreateOneInstance)
{
    constexpr int kThreads = 16;
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::future<std::shared_ptr<Counted>>> results;
    for (int i = 0; i < kThreads; ++i) {
        results.push_back(std::async(std::launch::async, [go] {
            go.wait();
            return Counted::getInstance();
        }));
    }
    start.set_value();
    std::vector<std::shared_ptr<Counted>> instances;
    for (auto& r : results)
        instances.push_back(r.get());
    EXPECT_EQ(g_constructions.load(), 1);
    for (const auto& instance : instances)
        EXPECT_EQ(instance.get(), instances.front().get());
}

// Every call hands out another owner of the same object.
TEST(Shareton, CallsShareOneObject)
{
    auto first = Plain::getInstance();
    const long before = first.use_count();
    auto second = Plain::getInstance();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.use_count(), before + 1);
    // The instance can hand out pointers to itself, as listeners need.
    EXPECT_EQ(first->shared_from_this().get(), first.get());
}

namespace {

class Model : public CQ::SharedFromThis<Model>
{};

} // namespace

// An object owned by a shared pointer hands out further owners; one that no
// shared pointer owns refuses with std::bad_weak_ptr.
TEST(SharedFromThis, HandsOutOwnersOnlyWhenOwned)
{
    auto owned = std::make_shared<Model>();
    auto again = owned->sharedFromThis();
    EXPECT_EQ(again.get(), owned.get());
    EXPECT_EQ(owned.use_count(), 2);
    EXPECT_FALSE(owned->weakFromThis().expired());

    Model unowned;
    EXPECT_THROW((void)unowned.sharedFromThis(), std::bad_weak_ptr);
    EXPECT_TRUE(unowned.weakFromThis().expired());
}
