#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace CQ::Test {

/// Runs `work` in a child process (fork) that the kill signal then ends, as a
/// process killed mid-run ends: nothing of it is closed or flushed. `work`
/// runs in the child alone, without the test framework, and answers false to
/// end the child without the kill. Empty when the child was killed after
/// `work` succeeded; else what happened, for the failure message.
///
///     ASSERT_EQ(CQ::Test::runThenKill([&] { return store->add(row) == Result::Ok; }), "");
///     ... open the files again and look ...
inline std::string runThenKill(const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return "the child could not be made";
    if (child == 0) {
        if (!work())
            ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return "the child could not be waited for";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return {};
    return "the child ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace CQ::Test
