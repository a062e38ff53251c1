#include "Services/CriticalWork.h"

#include <atomic>

namespace Shell::CriticalWork {

namespace {

std::atomic<int> g_running{0};

} // namespace

Ticket begin(const char* /*what*/)
{
    g_running.fetch_add(1);
    // No object of its own: the count drops with the last copy.
    return Ticket(nullptr, [](const void*) { g_running.fetch_sub(1); });
}

int running()
{
    return g_running.load();
}

} // namespace Shell::CriticalWork
