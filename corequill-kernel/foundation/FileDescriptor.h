#pragma once

#include <unistd.h>
#include <utility>

namespace CQ {

/// Owns one POSIX file descriptor and closes it on every way out of a scope.
///
/// A negative value means "none": such a holder closes nothing, so the result
/// of open() can go straight in and be tested with valid(). Moving hands the
/// descriptor on and leaves the source empty; copying is refused, since two
/// owners would close it twice.
///
/// The destructor ignores what ::close reports. Where a late write error
/// matters (a file about to be renamed into place), call close() and check
/// it. After ::close the descriptor is gone whatever it returned, so neither
/// close() nor the destructor retries it.
///
/// Not thread-safe: one owner at a time, like the descriptor itself.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) noexcept
        : m_fd(fd)
    {}
    ~FileDescriptor() { static_cast<void>(close()); }

    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

    /// Gives the descriptor up without closing it; the caller owns it now.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

    /// Closes the current descriptor, if any, and takes `fd` instead.
    void reset(int fd = -1) noexcept
    {
        if (fd != m_fd)
            static_cast<void>(close());
        m_fd = fd;
    }

    /// Closes now and leaves the holder empty. False only when ::close
    /// reported an error (for a file, a write that failed late); an empty
    /// holder closes successfully.
    [[nodiscard]] bool close() noexcept
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace CQ
