#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace CQ::Soak {

/// A device process of the soak run: started with pipes for its standard
/// input (commands) and output (replies), its standard error appended to a
/// log file, restarted with the same arguments after a kill.
class DeviceProcess
{
public:
    /// `arguments[0]` is the program's path.
    DeviceProcess(std::string name, std::vector<std::string> arguments, std::string logPath);
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::string& logPath() const { return m_logPath; }
    [[nodiscard]] bool running() const { return m_pid > 0; }

    /// Starts the process and waits for its "ready" line: empty on success,
    /// else what went wrong (its last line or how it ended).
    [[nodiscard]] std::string start(std::chrono::milliseconds deadline);
    /// Sends one command line.
    [[nodiscard]] bool send(const std::string& line);
    /// The next reply line, or nothing when the process closed its output or
    /// none came within `deadline`.
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds deadline);
    /// send() then readLine().
    [[nodiscard]] std::optional<std::string> command(const std::string& line,
                                                     std::chrono::milliseconds deadline);
    /// SIGKILL, then waits for the process: true when it was still running
    /// until then, false when it had already ended on its own (or was not
    /// started).
    bool kill();
    /// "quit", the "bye" line, and the process's end (killed when it does not
    /// come within `deadline`); its exit code, -1 when it had to be killed.
    int quit(std::chrono::milliseconds deadline);
    /// The last lines of the log file.
    [[nodiscard]] std::string logTail(std::size_t lines = 40) const;

private:
    void closePipes();
    // Waits for the process; its status as waitpid() gives it.
    int reap();

    std::string m_name;
    std::vector<std::string> m_arguments;
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

} // namespace CQ::Soak
