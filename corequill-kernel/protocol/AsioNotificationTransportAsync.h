#pragma once

#include "protocol/NotificationTimeouts.h"
#include "protocol/OperationStatus.h"
#include "protocol/TlsClient.h"

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace CQ {

/// One TLS connection of the push channel to one endpoint, with its own I/O
/// context and I/O thread.
///
/// Use: make it with std::make_shared, connect(), send() the subscription
/// request, receive() the reply, then startStreaming(): from then on the I/O
/// thread reads frame after frame, acknowledges each, and hands every
/// non-empty body to `onEvent`, until an error or a missed frame deadline is
/// reported once through `onError` (the transport then stops), or someone
/// calls stop(). See PushFraming.h for the wire format.
///
/// Lifetime: once connect() (or any step) has started the I/O thread, that
/// thread holds the transport until stop() has been called and the aborted
/// operations have completed. Call stop() and join() before letting go of
/// it, so that the thread has ended (with every OpenSSL object it freed)
/// before the owner goes on.
///
/// Thread-safety: connect(), send() and receive() block their caller and are
/// for one caller at a time. stop() and isOpen() may be called from any
/// thread, also from inside a callback. Callbacks run on the I/O thread
/// (except the announcement of a started stream, on the caller of
/// startStreaming()) and one at a time; once stop() has returned on another
/// thread, no callback runs any more and none will start. A callback must
/// therefore not wait for a thread that is inside stop() of its transport.
class AsioNotificationTransportAsync : public std::enable_shared_from_this<AsioNotificationTransportAsync>
{
public:
    using EventCallback = std::function<void(const std::string& body)>;
    using ErrorCallback = std::function<void(OperationStatus status, bool started)>;

    /// Prepares a connection to `host`:`port` (a service text such as
    /// "443") that trusts only `root` and requires the server's certificate
    /// to name `host`. Does not connect. Throws std::runtime_error when
    /// `root` holds no certificate.
    AsioNotificationTransportAsync(std::string host, std::string port, const Tls::RootCertificate& root,
                                   const NotificationTimeouts& timeouts = {});
    ~AsioNotificationTransportAsync();
    AsioNotificationTransportAsync(const AsioNotificationTransportAsync&) = delete;
    AsioNotificationTransportAsync& operator=(const AsioNotificationTransportAsync&) = delete;

    /// Resolves, connects and performs the TLS handshake, all within the
    /// connect deadline; turns keep-alive on. Blocks. Ok, or Interrupted
    /// (stopped), Failed, TimedOut.
    [[nodiscard]] OperationStatus connect();

    /// Writes one client message (length field and `body`) within the frame
    /// deadline. Blocks. Ok when written.
    [[nodiscard]] OperationStatus send(const std::string& body);

    /// Reads one frame within the frame deadline and acknowledges it. Blocks.
    /// On Ok, `body` holds the frame's body (possibly empty); otherwise it is
    /// left untouched.
    [[nodiscard]] OperationStatus receive(std::string& body);

    /// Starts the stream. With `announce`, the two callbacks replace the
    /// transport's (a null one does nothing) and `onError(Ok, true)` is
    /// called on this thread first; without it, the callbacks already held
    /// are used. Does nothing (and announces nothing) on a stopped transport.
    void startStreaming(EventCallback onEvent, ErrorCallback onError, bool announce);

    /// Ends everything: drops the callbacks (see the class comment), ends a
    /// blocked connect(), send() or receive() with Interrupted, shuts the
    /// connection down and lets the I/O thread finish. Reports nothing.
    /// Idempotent; never blocks on I/O.
    void stop();

    /// Whether the connection is established and not stopped or failed.
    [[nodiscard]] bool isOpen() const { return m_open.load(); }

    /// Whether the I/O thread has left its loop (after stop()), or never
    /// started: join() then returns at once.
    [[nodiscard]] bool hasFinished();

    /// Waits until the I/O thread has ended, after stop(). The caller holds a
    /// reference, so the transport then goes away on the caller's thread.
    /// Returns at once on the I/O thread itself or when no thread was
    /// started.
    void join();

private:
    struct Callbacks
    {
        EventCallback onEvent;
        ErrorCallback onError;
    };

    using Strand = asio::strand<asio::io_context::executor_type>;

    // Caller side: queues `step` on the strand, starting the I/O thread on
    // first use; with `wait`, a result is expected. False when stopped.
    bool begin(std::function<void()> step, bool wait);
    OperationStatus waitForResult(std::string* body = nullptr);
    void run();

    // Strand side.
    void resolved(const std::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints);
    void connected(const std::error_code& error);
    void readFrame();
    void lengthRead(const std::error_code& error);
    void bodyRead(const std::error_code& error, std::size_t count);
    void write(std::string bytes, bool isRequest);
    void writeNext();
    void armDeadline(std::chrono::milliseconds timeout);
    void cancelDeadline();
    /// After a stop(), ends the step with Interrupted and returns true.
    [[nodiscard]] bool finishIfStopped();
    void finish(OperationStatus status, std::string body = {});
    void shutDown();

    // Either side.
    void report(OperationStatus status, bool started);
    bool deliver(const std::string& body);
    static OperationStatus statusOf(const std::error_code& error);

    const std::string m_host;
    const std::string m_port;
    const NotificationTimeouts m_timeouts;

    asio::io_context m_io;
    asio::ssl::context m_ssl;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    asio::ip::tcp::resolver m_resolver;
    asio::steady_timer m_deadline;
    Strand m_strand;
    std::error_code m_prepareError;

    // Made before the I/O thread starts, released by shutDown().
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;

    // Strand only.
    std::array<char, 8> m_lengthField{};
    std::vector<char> m_body;
    std::size_t m_bodyLength = 0;
    std::deque<std::pair<std::string, bool>> m_writes;
    bool m_writing = false;
    bool m_streamMode = false;
    std::uint64_t m_deadlineGeneration = 0;

    // Set on any thread, read on the strand. `m_stopped` and `m_streaming`
    // are cleared or set under the callback gate by stop().
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_stopped{false};

    // The callback gate: held while a callback runs and while stop() drops
    // the callbacks. Recursive, so that a callback may call stop().
    std::recursive_mutex m_callbackMutex;
    std::shared_ptr<const Callbacks> m_callbacks;

    // The result a caller waits for, and the I/O thread's start and end.
    std::mutex m_resultMutex;
    std::condition_variable m_resultReady;
    std::condition_variable m_threadDone;
    bool m_waiting = false;
    std::optional<OperationStatus> m_result;
    std::string m_resultBody;
    bool m_shutDownQueued = false;
    bool m_threadStarted = false;
    bool m_threadFinished = false;
    std::thread::id m_threadId;
    std::mutex m_joinMutex;
    std::thread m_thread;
};

} // namespace CQ
