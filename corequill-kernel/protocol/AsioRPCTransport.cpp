#include "protocol/AsioRPCTransport.h"

#include "foundation/Log.h"
#include "protocol/ContextSingleton.h"
#include "protocol/TlsClient.h"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <thread>

namespace CQ {

namespace {

constexpr int kNoResult = -1;

bool isInterruption(const std::error_code& error)
{
    return error == asio::error::interrupted;
}

} // namespace

std::shared_ptr<AsioRPCTransport> AsioRPCTransport::create(const std::string& host, const std::string& port,
                                                           const Tls::RootCertificate& root,
                                                           std::chrono::milliseconds stepTimeout)
{
    return std::make_shared<AsioRPCTransport>(Passkey{}, host, port, root, stepTimeout);
}

std::shared_ptr<AsioRPCTransport> AsioRPCTransport::create(const std::string& host, const std::string& port,
                                                           const std::string& certificateFolder,
                                                           std::chrono::milliseconds stepTimeout)
{
    return create(host, port, Tls::RootCertificate::fromFolder(certificateFolder), stepTimeout);
}

AsioRPCTransport::AsioRPCTransport(Passkey, const std::string& host, const std::string& port,
                                   const Tls::RootCertificate& root, std::chrono::milliseconds stepTimeout)
    : m_context(ContextSingleton::getInstance())
    , m_tls(Tls::makeClientContext(root))
    , m_stream(m_context->context(), m_tls)
    , m_timer(m_context->context())
    , m_strand(asio::make_strand(m_context->context()))
    , m_resolver(m_context->context())
    , m_host(host)
    , m_port(port)
    , m_stepTimeout(stepTimeout)
{
    std::error_code error;
    // A host that cannot be named to the TLS layer (an empty one) fails at
    // connect(), like any other endpoint that cannot be reached.
    m_streamReady = Tls::prepareClientStream(m_stream, m_host, error);
}

// Without a linger option closing returns at once, also with request bytes
// still unsent (the system sends them on, or gives up, in the background);
// the last holder may be a handler on the shared I/O thread.
AsioRPCTransport::~AsioRPCTransport()
{
    std::error_code ignored;
    m_resolver.cancel();
    m_timer.cancel();
    m_stream.lowest_layer().cancel(ignored);
    m_stream.lowest_layer().close(ignored);
}

int AsioRPCTransport::connect()
{
    std::unique_lock lock(m_mutex);
    int expected = StateNew;
    if (!m_state.compare_exchange_strong(expected, StateResolving))
        return ResultFailed;
    m_result = kNoResult;
    asio::post(m_strand, [self = shared_from_this()] { self->startResolving(); });
    m_resultSet.wait(lock, [this] { return m_result != kNoResult; });
    return m_result;
}

int AsioRPCTransport::request(const std::string& body, std::string& reply)
{
    if (!RequestFraming::isSendableBodySize(body.size()))
        return ResultFailed;
    std::unique_lock lock(m_mutex);
    int expected = StateIdle;
    if (!m_state.compare_exchange_strong(expected, StateWriting))
        return ResultFailed;
    if (m_interrupted.load()) {
        // interrupt() came before this request could be cut: it goes no
        // further.
        abandon();
        return ResultTimedOut;
    }
    try {
        if (m_requestHook)
            m_requestHook();
        m_requestBody = body;
        m_result = kNoResult;
        // The write starts on this thread, which saves waking the I/O thread
        // before the request can leave; while the transport is idle nothing
        // of it runs there.
        m_resultReady.store(false, std::memory_order_relaxed);
        startWriting();
    } catch (...) {
        // Nothing was written, but the frame may be half built: never reuse
        // the connection.
        m_result = ResultFailed;
        abandon();
        throw;
    }
    awaitResult(lock);
    if (m_result == ResultDone) {
        reply = std::move(m_reply);
        m_reply.clear();
    }
    return m_result;
}

// A reply over a short path often arrives within tens of microseconds: the
// caller first polls for it for a moment, yielding the processor, and only
// then sleeps on the condition variable. That spares a sleeping thread's
// wake-up on every quick exchange.
void AsioRPCTransport::awaitResult(std::unique_lock<std::mutex>& lock)
{
    constexpr auto kPollTime = std::chrono::microseconds(50);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kPollTime;
    while (!m_resultReady.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    m_resultSet.wait(lock, [this] { return m_result != kNoResult; });
}

void AsioRPCTransport::startResolving()
{
    if (!isCurrent(StateResolving))
        return;
    if (!m_streamReady) {
        finish(StateFailed);
        return;
    }
    armDeadline();
    m_resolver.async_resolve(
        m_host, m_port, asio::ip::tcp::resolver::flags(),
        asio::bind_executor(
            m_strand, [self = shared_from_this()](const std::error_code& error,
                                                  const asio::ip::tcp::resolver::results_type& results) {
                self->onResolved(error, results);
            }));
}

void AsioRPCTransport::startWriting()
{
    RequestFraming::writeRequestHeader(m_header.data(), m_echoWord, m_requestBody.size());
    m_written = 0;
    writeMore();
    // The deadline is the strand's: armed there, where a write that has
    // already completed meanwhile is no longer current.
    asio::post(m_strand, [self = shared_from_this()] {
        if (self->isCurrent(StateWriting))
            self->armDeadline();
    });
}

// The frame goes out piece by piece, so that each piece can renew the
// deadline: a slow link gets the time it needs, a server that stopped
// reading does not.
void AsioRPCTransport::writeMore()
{
    std::array<asio::const_buffer, 2> frame{asio::buffer(m_header), asio::buffer(m_requestBody)};
    if (m_written < m_header.size()) {
        frame[0] += m_written;
    } else {
        frame[0] = asio::const_buffer();
        frame[1] += m_written - m_header.size();
    }
    // With the header's bytes first, a small frame leaves in one TLS record.
    if (frame[0].size() > 0 && frame[0].size() + frame[1].size() <= RequestFraming::HeaderSize + 16'384) {
        asio::async_write(m_stream, frame,
                          asio::bind_executor(m_strand, [self = shared_from_this()](
                                                            const std::error_code& error, std::size_t count) {
                              self->onWritten(error, count);
                          }));
        return;
    }
    m_stream.async_write_some(
        frame, asio::bind_executor(
                   m_strand, [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                       self->onWritten(error, count);
                   }));
}

void AsioRPCTransport::onResolved(const std::error_code& error,
                                  const asio::ip::tcp::resolver::results_type& endpoints)
{
    if (!isCurrent(StateResolving) || error == asio::error::operation_aborted)
        return;
    if (error || endpoints.empty()) {
        finish(StateFailed);
        return;
    }
    m_state = StateConnecting;
    armDeadline();
    asio::async_connect(
        m_stream.lowest_layer(), endpoints,
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& connectError,
                                                                  const asio::ip::tcp::endpoint&) {
            self->onConnected(connectError);
        }));
}

void AsioRPCTransport::onConnected(const std::error_code& error)
{
    if (!isCurrent(StateConnecting))
        return;
    if (error) {
        finish(StateFailed);
        return;
    }
    // An option that cannot be set fails the connection; nothing may throw
    // on the I/O thread. No linger: see the destructor.
    std::error_code optionError;
    m_stream.lowest_layer().set_option(Socket::keep_alive(true), optionError);
    if (optionError) {
        finish(StateFailed);
        return;
    }
    m_state = StateHandshaking;
    armDeadline();
    m_stream.async_handshake(
        asio::ssl::stream_base::client,
        asio::bind_executor(m_strand,
                            [self = shared_from_this()](const std::error_code& e) { self->onHandshake(e); }));
}

void AsioRPCTransport::onHandshake(const std::error_code& error)
{
    if (!isCurrent(StateHandshaking))
        return;
    finish(error ? StateFailed : StateIdle);
}

void AsioRPCTransport::onWritten(const std::error_code& error, std::size_t count)
{
    if (!isCurrent(StateWriting))
        return;
    if (error) {
        failStep(error);
        return;
    }
    m_written += count;
    if (m_written < m_header.size() + m_requestBody.size()) {
        armDeadline();
        writeMore();
        return;
    }
    m_state = StateReadingHeader;
    armDeadline();
    asio::async_read(
        m_stream, asio::buffer(m_header),
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& e, std::size_t) {
            self->onHeader(e);
        }));
}

void AsioRPCTransport::onHeader(const std::error_code& error)
{
    if (!isCurrent(StateReadingHeader))
        return;
    if (error) {
        failStep(error);
        return;
    }
    m_echoWord = RequestFraming::echoWordOf(m_header.data());
    const std::int64_t length = RequestFraming::parseReplyLength(m_header.data());
    if (length < 0) {
        finish(StateFailed);
        return;
    }
    m_replyLength = static_cast<std::size_t>(length);
    m_received = 0;
    m_reply.resize(m_replyLength);
    // The first piece of the body shares the header's deadline.
    readBody();
}

void AsioRPCTransport::readBody()
{
    m_stream.async_read_some(asio::buffer(m_reply.data() + m_received, m_replyLength - m_received),
                             asio::bind_executor(m_strand, [self = shared_from_this()](
                                                               const std::error_code& e, std::size_t count) {
                                 self->onBody(e, count);
                             }));
}

void AsioRPCTransport::onBody(const std::error_code& error, std::size_t count)
{
    if (!isCurrent(StateReadingHeader) && !isCurrent(StateReadingBody))
        return;
    if (error) {
        failStep(error);
        return;
    }
    m_received += count;
    if (m_received >= m_replyLength) {
        finish(StateIdle);
        return;
    }
    m_state = StateReadingBody;
    armDeadline();
    readBody();
}

void AsioRPCTransport::armDeadline()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    m_deadline = m_stepTimeout < room ? now + m_stepTimeout : Clock::time_point::max();
    m_deadlineArmed = true;
    if (!m_timerWaiting)
        waitForDeadline();
}

// The timer is never cancelled or moved back per step: steps only move
// m_deadline, and an early expiry waits again for it. That keeps timer
// system calls out of every exchange. The wait holds the transport weakly,
// so an idle transport can go while its timer still waits.
void AsioRPCTransport::waitForDeadline()
{
    m_timerWaiting = true;
    m_timer.expires_at(m_deadline);
    m_timer.async_wait(asio::bind_executor(m_strand, [weak = weak_from_this()](const std::error_code& error) {
        if (const auto self = weak.lock())
            self->onDeadline(error);
    }));
}

void AsioRPCTransport::cancelDeadline()
{
    m_deadlineArmed = false;
}

void AsioRPCTransport::onDeadline(const std::error_code& error)
{
    m_timerWaiting = false;
    if (error == asio::error::operation_aborted || !m_deadlineArmed)
        return;
    if (std::chrono::steady_clock::now() < m_deadline) {
        waitForDeadline();
        return;
    }
    switch (m_state.load()) {
    case StateWriting:
        Log::warning("protocol", "request to " + m_host + ":" + m_port +
                                     ": write cut by its deadline after " + std::to_string(m_written) +
                                     " of " + std::to_string(m_header.size() + m_requestBody.size()) +
                                     " bytes");
        finish(StateTimedOut);
        return;
    case StateResolving:
    case StateConnecting:
    case StateHandshaking:
    case StateReadingHeader:
    case StateReadingBody:
        finish(StateTimedOut);
        return;
    default:
        return;
    }
}

void AsioRPCTransport::interrupt()
{
    m_interrupted = true;
    try {
        asio::post(m_strand, [self = shared_from_this()] {
            bool running = false;
            {
                // Under the mutex a request() has handed its first write
                // over; the state stays where it is read until this
                // handler ends, as only the strand moves a running one.
                const std::lock_guard lock(self->m_mutex);
                switch (self->m_state.load()) {
                case StateResolving:
                case StateConnecting:
                case StateHandshaking:
                case StateWriting:
                case StateReadingHeader:
                case StateReadingBody:
                    running = true;
                    break;
                default:
                    break;
                }
            }
            if (running)
                self->finish(StateTimedOut);
        });
    } catch (...) {
        // No memory to post: the step ends at its own deadline.
    }
}

void AsioRPCTransport::failStep(const std::error_code& error)
{
    finish(isInterruption(error) ? StateTimedOut : StateFailed);
}

void AsioRPCTransport::finish(State state)
{
    cancelDeadline();
    m_state = state;
    if (state != StateIdle)
        close();
    int result = ResultDone;
    if (state == StateTimedOut)
        result = ResultTimedOut;
    else if (state == StateFailed)
        result = ResultFailed;
    {
        const std::lock_guard lock(m_mutex);
        m_result = result;
    }
    m_resultReady.store(true, std::memory_order_release);
    m_resultSet.notify_one();
}

void AsioRPCTransport::abandon() noexcept
{
    m_state = StateFailed;
    try {
        asio::post(m_strand, [self = shared_from_this()] { self->close(); });
    } catch (...) {
        // No memory even for that: the socket closes with the transport.
    }
}

void AsioRPCTransport::close()
{
    std::error_code ignored;
    m_resolver.cancel();
    m_stream.lowest_layer().shutdown(Socket::shutdown_both, ignored);
    m_stream.lowest_layer().cancel(ignored);
}

} // namespace CQ
