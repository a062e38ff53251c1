#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace CQ::Test {

/// The threads of this process, its own included (0 when they cannot be
/// counted).
inline std::size_t threadsRunning()
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? 0 : count;
}

/// How a child process made by runInChild() ended.
struct ChildEnding
{
    std::string failure; ///< why there was no child to wait for; empty when it ran
    int status = 0;      ///< as waitpid() reports it

    [[nodiscard]] bool exitedWith(int code) const
    {
        return failure.empty() && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    [[nodiscard]] bool endedBy(int signal) const
    {
        return failure.empty() && WIFSIGNALED(status) && WTERMSIG(status) == signal;
    }
    /// What happened, for a failure message.
    [[nodiscard]] std::string describe() const
    {
        if (!failure.empty())
            return failure;
        if (WIFEXITED(status))
            return "the child exited with " + std::to_string(WEXITSTATUS(status));
        return "the child ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    }
};

/// Runs `work` in a child process made by fork(), for what must never reach
/// the test process (a kill, a lowered limit, dropped privileges), and waits
/// for it. The child ends with _exit(work()): nothing of it is closed or
/// flushed, and the test framework's own reports never run there.
///
/// Only a process with one thread may fork: the child gets every lock
/// another thread held at that moment (the allocator's among them) without
/// the thread that would let it go, and may wait on one forever. So this
/// refuses (ChildEnding::failure) while other threads run.
///
///     const ChildEnding ending = runInChild([&] { return store.add(row) == Result::Ok ? 0 : 1; });
///     ASSERT_TRUE(ending.exitedWith(0)) << ending.describe();
inline ChildEnding runInChild(const std::function<int()>& work)
{
    if (const std::size_t threads = threadsRunning(); threads != 1)
        return {std::to_string(threads) + " threads run in the test process; a child forked from it could "
                                          "wait forever on a lock one of them held",
                0};
    const pid_t child = ::fork();
    if (child < 0)
        return {"the child could not be made", 0};
    if (child == 0)
        ::_exit(work());
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child)
        return {"the child could not be waited for", 0};
    return {{}, status};
}

/// Runs `work` in a child process that the kill signal then ends, as a
/// process killed mid-run ends (see runInChild()). `work` answers false to
/// end the child without the kill. Empty when the child was killed after
/// `work` succeeded; else what happened, for the failure message.
///
///     ASSERT_EQ(CQ::Test::runThenKill([&] { return store->add(row) == Result::Ok; }), "");
///     ... open the files again and look ...
inline std::string runThenKill(const std::function<bool()>& work)
{
    const ChildEnding ending = runInChild([&] {
        if (!work())
            return 3;
        ::raise(SIGKILL);
        return 4;
    });
    return ending.endedBy(SIGKILL) ? std::string() : ending.describe();
}

} // namespace CQ::Test
