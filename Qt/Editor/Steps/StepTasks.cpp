/*
 * Hands background work to one process-wide pool, built on first use, and counts each task before
 * it is queued, so started() never lags behind.
 */
#include "Editor/Steps/StepTasks.h"

#include "Services/PoolTasks.h"

#include <atomic>

namespace {

PoolTasks& tasks()
{
    static PoolTasks instance;
    return instance;
}

std::atomic<unsigned long long> g_started{0};

} // namespace

namespace StepTasks {

void run(const char* what, std::function<void()> work)
{
    ++g_started;
    tasks().run(what, std::move(work));
}

void waitForAll()
{
    tasks().waitForAll();
}

unsigned long long started()
{
    return g_started.load();
}

} // namespace StepTasks
