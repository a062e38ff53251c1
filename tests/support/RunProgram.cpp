/*
 * Starts a child process, collects its standard output and standard error through one pipe, then
 * reaps it and folds the wait status into one exit code. Output is drained to its end before
 * waitpid, because a child blocked on a full pipe would never exit.
 */
#include "support/RunProgram.h"

#include "foundation/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CQ::Test {

std::optional<ProgramOutput> runProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return std::nullopt;
    // argv wants writable char pointers, so it points into these copies; they must stay unchanged
    // until the spawn is done.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies; the pipe's own ends close.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child may hold the write end, or the read below never ends.
    static_cast<void>(writeEnd.close());
    if (spawned != 0)
        return std::nullopt;

    ProgramOutput result;
    char buffer[4096];
    for (;;) {
        // A read interrupted by a signal is tried again; end of file or another error ends the
        // loop and keeps what was read so far.
        const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    static_cast<void>(readEnd.close());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 stays 3, while a child killed by signal 9 gives 128 + 9 = 137.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

std::string qpdfProgram()
{
    return CQ_QPDF;
}

std::string pdftotextProgram()
{
    return CQ_PDFTOTEXT;
}

std::string pdfimagesProgram()
{
    return CQ_PDFIMAGES;
}

} // namespace CQ::Test
