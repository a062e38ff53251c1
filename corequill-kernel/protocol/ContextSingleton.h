#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <thread>

namespace CQ {

/// The one I/O context and I/O thread that every request-channel connection
/// of the process shares: all their asynchronous steps complete on that
/// thread.
///
/// Made on the first getInstance() and kept until process exit (or until the
/// last transport holding it lets it go, whichever is later); destroying it
/// stops the context and joins the thread. Completion handlers that run on
/// the thread must not throw; one that does is dropped and the thread goes
/// on serving the others.
class ContextSingleton
{
public:
    /// The process's instance, made once even with concurrent first callers.
    [[nodiscard]] static std::shared_ptr<ContextSingleton> getInstance();

    ~ContextSingleton();
    ContextSingleton(const ContextSingleton&) = delete;
    ContextSingleton& operator=(const ContextSingleton&) = delete;

    [[nodiscard]] asio::io_context& context() { return *m_context; }

private:
    ContextSingleton();
    static void run(asio::io_context& context);

    // Made before the thread that runs it.
    // First: OpenSSL is set up before the I/O thread starts, so its clean-up
    // at exit runs after the thread has been joined and its per-thread state
    // (error queues of handshakes run there) freed.
    const bool m_openSslReady;
    std::unique_ptr<asio::io_context> m_context;
    std::thread m_thread;
};

} // namespace CQ
