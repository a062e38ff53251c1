#pragma once

#include "protocol/RequestFraming.h"
#include "protocol/TlsClient.h"

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace CQ {

class ContextSingleton;

/// One TLS connection to one endpoint of the request channel. It connects
/// once, then carries one framed request at a time (see RequestFraming.h):
/// the caller hands over the request body and blocks until the whole reply
/// body has arrived or the exchange has failed. Every step completes on the
/// shared I/O thread of `ContextSingleton`, through this transport's strand;
/// a request's write is started on the caller's thread.
///
/// TLS: TLS 1.2 or later, the server's certificate verified against the
/// root certificate "rootCA.crt" of the certificate folder and against the
/// host name (or address) the transport was made for, which is also sent as
/// the server name. Each transport has its own TLS context, so the trust of
/// one certificate folder never carries over to transports made for another.
///
/// Deadlines: resolving, connecting, the handshake, every write and every
/// read must each make progress within the step time-out (30,000 ms unless
/// given): each piece of the request frame within the time-out after the
/// previous one (a server that stopped reading cannot hold a request for
/// ever), the reply header within the time-out after the request was
/// written, then each further piece of the body within the time-out after
/// the previous one. interrupt() ends a running step at once.
///
/// A transport that failed or timed out stays unusable; the pool drops it.
/// So does one whose request() threw after it had left the idle state: it
/// is failed and closed before the exception goes on.
///
/// Closing never waits for unsent bytes (no linger), so dropping a
/// transport returns at once on whatever thread lets it go, the shared I/O
/// thread included. TCP keep-alive is on.
///
/// Thread-safety: one caller at a time uses connect() and request() (the pool
/// guarantees it); state() and isIdle() may be read from any thread. The
/// object must be owned by a std::shared_ptr (use create()): pending steps
/// keep it alive.
class AsioRPCTransport : public std::enable_shared_from_this<AsioRPCTransport>
{
public:
    /// States; each value stands for the step that runs in it.
    enum State : int
    {
        StateNew = 0,
        StateResolving = 1,
        StateConnecting = 2,
        StateHandshaking = 3,
        /// The request frame goes out in one write: echo word, length, body.
        StateWriting = 12,
        /// The reply header is read in one piece: echo word and length.
        StateReadingHeader = 22,
        StateReadingBody = 21,
        StateIdle = 30,
        StateTimedOut = 41,
        StateFailed = 42
    };

    /// Results of connect() and request().
    static constexpr int ResultDone = 0;
    /// A step failed, the reply length was out of range, or the call was
    /// refused at once (wrong state, body size out of range).
    static constexpr int ResultFailed = 2;
    /// No progress within the step time-out, or a read or write interrupted.
    static constexpr int ResultTimedOut = 3;

    static constexpr std::chrono::milliseconds DefaultStepTimeout{30'000};

    /// Makes a transport for `host` and `port` (a service text such as
    /// "443"), trusting `root`. Throws std::runtime_error when it holds no
    /// certificate. Nothing is sent before connect().
    [[nodiscard]] static std::shared_ptr<AsioRPCTransport>
    create(const std::string& host, const std::string& port, const Tls::RootCertificate& root,
           std::chrono::milliseconds stepTimeout = DefaultStepTimeout);
    /// As above, trusting the root certificate `certificateFolder` +
    /// "rootCA.crt" (the folder text ends with its separator), read now.
    [[nodiscard]] static std::shared_ptr<AsioRPCTransport>
    create(const std::string& host, const std::string& port, const std::string& certificateFolder,
           std::chrono::milliseconds stepTimeout = DefaultStepTimeout);

    /// Cancels whatever is pending and closes the socket.
    ~AsioRPCTransport();
    AsioRPCTransport(const AsioRPCTransport&) = delete;
    AsioRPCTransport& operator=(const AsioRPCTransport&) = delete;

    /// Resolves, connects and shakes hands; blocks until done. Only in state
    /// 0; otherwise ResultFailed at once with nothing changed.
    [[nodiscard]] int connect();

    /// Sends `body` (1 to 15,999,999 bytes) as one frame and blocks until the
    /// reply has arrived; on ResultDone `reply` holds the reply body,
    /// otherwise it is left untouched. Only while idle; otherwise, or for a
    /// body size out of range, ResultFailed at once and nothing is sent.
    [[nodiscard]] int request(const std::string& body, std::string& reply);

    /// Ends the connect() or request() that runs now, or the next request()
    /// when none runs, as timed out (ResultTimedOut), and fails the
    /// transport for good. Any thread; returns at once.
    void interrupt();

    /// True when connected and no request runs. Lock-free.
    [[nodiscard]] bool isIdle() const noexcept { return m_state.load() == StateIdle; }
    [[nodiscard]] int state() const noexcept { return m_state.load(); }

    [[nodiscard]] const std::string& host() const { return m_host; }
    [[nodiscard]] const std::string& port() const { return m_port; }

    // For tests.

    /// Runs `hook` on the caller's thread in every request() that goes
    /// ahead, right after the transport left the idle state and before the
    /// body is copied, with the transport's mutex held (it must not call the
    /// transport). What it throws leaves request() as a failure of that copy
    /// would. Set before connect().
    void setRequestHookForTests(std::function<void()> hook) { m_requestHook = std::move(hook); }

private:
    struct Passkey
    {};

public:
    /// Use create().
    AsioRPCTransport(Passkey, const std::string& host, const std::string& port,
                     const Tls::RootCertificate& root, std::chrono::milliseconds stepTimeout);

private:
    using Socket = asio::ip::tcp::socket;

    // Strand side, but for startWriting(), which request() runs on the
    // caller's thread.
    void startResolving();
    void startWriting();
    void onResolved(const std::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints);
    void onConnected(const std::error_code& error);
    void onHandshake(const std::error_code& error);
    void writeMore();
    void onWritten(const std::error_code& error, std::size_t count);
    void onHeader(const std::error_code& error);
    void readBody();
    void onBody(const std::error_code& error, std::size_t count);
    void armDeadline();
    void waitForDeadline();
    void awaitResult(std::unique_lock<std::mutex>& lock);
    void cancelDeadline();
    void onDeadline(const std::error_code& error);
    void failStep(const std::error_code& error);
    /// Caller's side, for a request() that threw after leaving the idle
    /// state: fails the transport and closes it on the strand.
    void abandon() noexcept;
    /// Enters `state`; unless idle, closes the connection. Then hands the
    /// result to the waiting caller.
    void finish(State state);
    void close();
    [[nodiscard]] bool isCurrent(State expected) const noexcept { return m_state.load() == expected; }

    // Released last: the socket and the timer need the I/O context.
    std::shared_ptr<ContextSingleton> m_context;
    std::atomic<int> m_state{StateNew};
    asio::ssl::context m_tls;
    asio::ssl::stream<Socket> m_stream;
    bool m_streamReady = false;
    asio::steady_timer m_timer;
    // Strand only.
    std::chrono::steady_clock::time_point m_deadline;
    bool m_deadlineArmed = false;
    bool m_timerWaiting = false;
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::ip::tcp::resolver m_resolver;
    const std::string m_host;
    const std::string m_port;
    const std::chrono::milliseconds m_stepTimeout;

    // Used by the exchange that runs; handed over between the caller and
    // the strand under m_mutex.
    RequestFraming::EchoWord m_echoWord{};
    std::array<std::uint8_t, RequestFraming::HeaderSize> m_header{};
    std::string m_requestBody;
    // Frame bytes written so far (header, then body); strand only once the
    // first write has been started.
    std::size_t m_written = 0;
    std::string m_reply;
    std::size_t m_replyLength = 0;
    std::size_t m_received = 0;

    std::function<void()> m_requestHook;

    std::mutex m_mutex;
    std::condition_variable m_resultSet;
    int m_result = -1;
    // Set with m_result, read without m_mutex while the caller polls.
    std::atomic<bool> m_resultReady{false};
    // Set by interrupt(); a request() that finds it set sends nothing.
    std::atomic<bool> m_interrupted{false};
};

} // namespace CQ
