#include "soak/DeviceProcess.h"

#include "soak/SoakProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CQ::Soak {

using Clock = std::chrono::steady_clock;

DeviceProcess::DeviceProcess(std::string name, std::vector<std::string> arguments, std::string logPath)
    : m_name(std::move(name))
    , m_arguments(std::move(arguments))
    , m_logPath(std::move(logPath))
{}

DeviceProcess::~DeviceProcess()
{
    if (running())
        (void)kill();
    closePipes();
}

void DeviceProcess::closePipes()
{
    if (m_input >= 0)
        ::close(m_input);
    if (m_output >= 0)
        ::close(m_output);
    m_input = m_output = -1;
    m_buffer.clear();
}

std::string DeviceProcess::start(std::chrono::milliseconds deadline)
{
    closePipes();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return "no pipe";
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return "no pipe";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Nothing else of this process: the server's listening sockets are not
    // close-on-exec, and a copy held by a device would keep a port
    // listening, unanswered, after the server let it go (a restart).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> argv;
    for (std::string& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_input = toChild[1];
    m_output = fromChild[0];
    if (spawned != 0) {
        closePipes();
        return std::string("not started: ") + std::strerror(spawned);
    }
    m_pid = pid;
    const auto line = readLine(deadline);
    if (line && *line == "ready")
        return {};
    const std::string why = line ? *line : std::string("no ready line");
    (void)kill();
    return why;
}

bool DeviceProcess::send(const std::string& line)
{
    return m_input >= 0 && writeLine(m_input, line);
}

std::optional<std::string> DeviceProcess::readLine(std::chrono::milliseconds deadline)
{
    const auto until = Clock::now() + deadline;
    for (;;) {
        const auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        if (m_output < 0)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd poller{m_output, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> DeviceProcess::command(const std::string& line, std::chrono::milliseconds deadline)
{
    if (!send(line))
        return std::nullopt;
    return readLine(deadline);
}

int DeviceProcess::reap()
{
    int status = 0;
    if (m_pid <= 0)
        return status;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return status;
}

bool DeviceProcess::kill()
{
    if (m_pid <= 0) {
        closePipes();
        return false;
    }
    ::kill(m_pid, SIGKILL);
    const int status = reap();
    closePipes();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int DeviceProcess::quit(std::chrono::milliseconds deadline)
{
    if (!running())
        return -1;
    const auto bye = command("quit", deadline);
    if (!bye || *bye != "bye") {
        (void)kill();
        return -1;
    }
    // Its output closes as it exits.
    while (readLine(deadline)) {
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    closePipes();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string DeviceProcess::logTail(std::size_t lines) const
{
    std::ifstream in(m_logPath);
    std::deque<std::string> kept;
    std::string line;
    while (std::getline(in, line)) {
        kept.push_back(line);
        if (kept.size() > lines)
            kept.pop_front();
    }
    std::string out;
    for (const std::string& each : kept)
        out += "    " + each + "\n";
    return out;
}

} // namespace CQ::Soak
