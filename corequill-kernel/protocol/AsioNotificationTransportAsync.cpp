/*
 * Runs one TLS connection with asynchronous asio operations while callers see blocking calls. A
 * caller hands a step to begin(), which posts it on the strand, then sleeps in waitForResult();
 * the step's handlers end in finish(), which stores the result and wakes the caller. While
 * streaming no caller waits: readFrame(), lengthRead() and bodyRead() follow one another in a
 * loop, and finish() reports a failure through the error callback. A single timer bounds the step
 * in progress, and a failure leads to stop(), after which begin() refuses new steps. Where both
 * locks are held, m_callbackMutex is taken before m_resultMutex; keep that order.
 */
#include "protocol/AsioNotificationTransportAsync.h"

#include "protocol/PushFraming.h"
#include "protocol/TlsClient.h"

#include <utility>

namespace CQ {

// The stream, resolver, timer and strand refer to m_io, and the stream is built from m_ssl, so
// both must stay declared ahead of them. The 1 tells asio that a single thread runs the context.
AsioNotificationTransportAsync::AsioNotificationTransportAsync(std::string host, std::string port,
                                                               const Tls::RootCertificate& root,
                                                               const NotificationTimeouts& timeouts)
    : m_host(std::move(host))
    , m_port(std::move(port))
    , m_timeouts(timeouts)
    , m_io(1)
    , m_ssl(Tls::makeClientContext(root))
    , m_stream(m_io, m_ssl)
    , m_resolver(m_io)
    , m_deadline(m_io)
    , m_strand(asio::make_strand(m_io))
{
    // A host the stream cannot be prepared for fails connect().
    Tls::prepareClientStream(m_stream, m_host, m_prepareError);
}

AsioNotificationTransportAsync::~AsioNotificationTransportAsync()
{
    // No operation is pending here: a started I/O thread holds this object
    // until it has left its loop, so this runs on that thread or after it
    // (or after join()).
    {
        const std::lock_guard gate(m_callbackMutex);
        m_callbacks.reset();
    }
    const std::lock_guard lock(m_joinMutex);
    if (m_thread.joinable()) {
        // A thread cannot join itself. When the I/O thread's own lambda held the last reference,
        // this runs on that thread, and destroying a std::thread that is still joinable would
        // terminate the program.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    std::error_code ignored;
    m_stream.lowest_layer().close(ignored);
}

bool AsioNotificationTransportAsync::begin(std::function<void()> step, bool wait)
{
    const std::lock_guard lock(m_resultMutex);
    if (m_stopped)
        return false;
    // Clears what an earlier operation left, so waitForResult() cannot wake on an old result.
    // Streaming passes false, which leaves m_waiting unset and makes finish() store nothing.
    if (wait) {
        m_waiting = true;
        m_result.reset();
        m_resultBody.clear();
    }
    if (!m_threadStarted) {
        // The work guard has to exist before the thread starts: without pending work run() would
        // return at once, and later between two steps.
        m_work.emplace(m_io.get_executor());
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
        // Kept apart from m_thread because a joined std::thread loses its id, and because join()
        // compares it under m_resultMutex, not m_joinMutex.
        m_threadId = m_thread.get_id();
        m_threadStarted = true;
    }
    // Queued under the lock, so a stop() that follows queues its shut-down
    // behind this step and the I/O thread runs both.
    asio::post(m_strand, std::move(step));
    return true;
}

OperationStatus AsioNotificationTransportAsync::waitForResult(std::string* body)
{
    std::unique_lock lock(m_resultMutex);
    m_resultReady.wait(lock, [this] { return m_result.has_value(); });
    // From here a late finish() from an aborted handler finds nobody waiting and leaves the result
    // alone.
    m_waiting = false;
    const OperationStatus status = *m_result;
    if (body && status == OperationStatus::Ok)
        *body = std::move(m_resultBody);
    m_resultBody.clear();
    return status;
}

void AsioNotificationTransportAsync::run()
{
    // After a handler has thrown, io_context::run() may be called again without a restart. It
    // returns normally once the work guard is released and no handler is left, which ends the
    // loop.
    for (;;) {
        try {
            m_io.run();
            break;
        } catch (...) {
            // Handlers let nothing out; should one fail all the same, the
            // connection's other operations still have to finish.
        }
    }
    const std::lock_guard lock(m_resultMutex);
    m_threadFinished = true;
    m_threadDone.notify_all();
}

bool AsioNotificationTransportAsync::hasFinished()
{
    const std::lock_guard lock(m_resultMutex);
    return !m_threadStarted || m_threadFinished;
}

void AsioNotificationTransportAsync::join()
{
    {
        std::unique_lock lock(m_resultMutex);
        if (!m_threadStarted || std::this_thread::get_id() == m_threadId)
            return;
        // The wait lasts as long as m_work keeps the loop alive, that is until shutDown() has run.
        // m_joinMutex is not held meanwhile.
        m_threadDone.wait(lock, [this] { return m_threadFinished; });
    }
    // Several callers may get here; the first joins, and the others then find the thread no longer
    // joinable.
    const std::lock_guard lock(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

OperationStatus AsioNotificationTransportAsync::connect()
{
    const bool started = begin(
        [self = shared_from_this()] {
            if (self->finishIfStopped())
                return;
            if (self->m_prepareError) {
                self->finish(OperationStatus::Failed);
                return;
            }
            // Armed once for resolving, connecting and the handshake together. The later handlers
            // do not renew it, so a slow lookup leaves less time for the rest.
            self->armDeadline(self->m_timeouts.connect);
            self->m_resolver.async_resolve(
                self->m_host, self->m_port,
                asio::bind_executor(self->m_strand,
                                    [self](const std::error_code& error,
                                           const asio::ip::tcp::resolver::results_type& endpoints) {
                                        self->resolved(error, endpoints);
                                    }));
        },
        true);
    return started ? waitForResult() : OperationStatus::Interrupted;
}

void AsioNotificationTransportAsync::resolved(const std::error_code& error,
                                              const asio::ip::tcp::resolver::results_type& endpoints)
{
    if (finishIfStopped())
        return;
    if (error || endpoints.empty()) {
        finish(error ? statusOf(error) : OperationStatus::Failed);
        return;
    }
    asio::async_connect(
        m_stream.lowest_layer(), endpoints,
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& connectError,
                                                                  const asio::ip::tcp::endpoint&) {
            self->connected(connectError);
        }));
}

void AsioNotificationTransportAsync::connected(const std::error_code& error)
{
    if (finishIfStopped())
        return;
    if (error) {
        finish(statusOf(error));
        return;
    }
    // A keep-alive that cannot be set is no reason to give the connection up.
    std::error_code ignored;
    m_stream.lowest_layer().set_option(asio::socket_base::keep_alive(true), ignored);
    m_stream.async_handshake(
        asio::ssl::stream_base::client,
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& handshakeError) {
            if (self->finishIfStopped())
                return;
            if (handshakeError) {
                self->finish(statusOf(handshakeError));
                return;
            }
            // A stop() on another thread may come between the check above and this line. Its
            // shutDown() is queued behind this handler and clears the flag again.
            self->m_open = true;
            self->cancelDeadline();
            self->finish(OperationStatus::Ok);
        }));
}

OperationStatus AsioNotificationTransportAsync::send(const std::string& body)
{
    // Length field and body are joined into one buffer on the caller's thread, so a single queued
    // write carries the whole message and no acknowledgement can get in between.
    std::string message = PushFraming::lengthField(body.size()) + body;
    const bool started = begin(
        [self = shared_from_this(), message = std::move(message)] {
            if (self->finishIfStopped())
                return;
            self->armDeadline(self->m_timeouts.frame);
            self->write(message, true);
        },
        true);
    return started ? waitForResult() : OperationStatus::Interrupted;
}

OperationStatus AsioNotificationTransportAsync::receive(std::string& body)
{
    const bool started = begin(
        [self = shared_from_this()] {
            if (self->finishIfStopped())
                return;
            self->armDeadline(self->m_timeouts.frame);
            self->readFrame();
        },
        true);
    return started ? waitForResult(&body) : OperationStatus::Interrupted;
}

void AsioNotificationTransportAsync::startStreaming(EventCallback onEvent, ErrorCallback onError,
                                                    bool announce)
{
    if (announce) {
        {
            const std::lock_guard gate(m_callbackMutex);
            // Checked under the gate under which stop() sets the flag, so callbacks cannot be
            // installed after stop() has dropped them.
            if (m_stopped)
                return;
            m_callbacks =
                std::make_shared<const Callbacks>(Callbacks{std::move(onEvent), std::move(onError)});
        }
        report(OperationStatus::Ok, true);
    }
    // Set before the step is queued, since the step gives up when it finds the flag cleared. If
    // begin() refuses, it is taken back below.
    m_streaming = true;
    const bool started = begin(
        [self = shared_from_this()] {
            if (!self->m_streaming)
                return;
            // Stays set from here on: bodies now go to onEvent and no longer to a waiting
            // receive().
            self->m_streamMode = true;
            self->armDeadline(self->m_timeouts.frame);
            self->readFrame();
        },
        false);
    if (!started)
        m_streaming = false;
}

void AsioNotificationTransportAsync::stop()
{
    {
        // Waits for a callback running on another thread. The flags change under the same lock, so
        // once it is released no callback can start.
        const std::lock_guard gate(m_callbackMutex);
        m_stopped = true;
        m_streaming = false;
        m_callbacks.reset();
    }
    bool shutDownHere = false;
    {
        const std::lock_guard lock(m_resultMutex);
        if (m_shutDownQueued)
            return;
        m_shutDownQueued = true;
        m_open = false;
        // Wakes a blocked caller right away instead of after the aborted operation. A result that
        // is already stored is kept.
        if (m_waiting && !m_result) {
            m_result = OperationStatus::Interrupted;
            m_resultReady.notify_one();
        }
        if (m_threadStarted)
            asio::post(m_strand, [self = shared_from_this()] { self->shutDown(); });
        else
            shutDownHere = true;
    }
    // No I/O thread was ever started, so nothing else touches the socket.
    if (shutDownHere)
        shutDown();
}

void AsioNotificationTransportAsync::shutDown()
{
    // Repeated on the strand because a handler that was running during stop() may have set the
    // flag or armed the timer after stop() looked.
    m_open = false;
    cancelDeadline();
    m_resolver.cancel();
    std::error_code ignored;
    m_stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.lowest_layer().close(ignored);
    // The I/O thread leaves its loop once the aborted operations are done.
    m_work.reset();
}

void AsioNotificationTransportAsync::readFrame()
{
    asio::async_read(
        m_stream, asio::buffer(m_lengthField),
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& error, std::size_t) {
            self->lengthRead(error);
        }));
}

void AsioNotificationTransportAsync::lengthRead(const std::error_code& error)
{
    if (error) {
        finish(statusOf(error));
        return;
    }
    const std::optional<std::size_t> length =
        PushFraming::bodyLength(std::string_view(m_lengthField.data(), m_lengthField.size()));
    if (!length) {
        finish(OperationStatus::Failed);
        return;
    }
    // The buffer is reused and only grows.
    if (m_body.size() < *length)
        m_body.resize(*length / 32 * 32 + 64);
    // Kept separately because m_body is usually larger than the frame: with an empty buffer a
    // length of 100 allocates 100 / 32 * 32 + 64 = 160 bytes, of which the read fills 100.
    m_bodyLength = *length;
    asio::async_read(m_stream, asio::buffer(m_body.data(), *length),
                     asio::bind_executor(m_strand, [self = shared_from_this()](
                                                       const std::error_code& bodyError, std::size_t count) {
                         self->bodyRead(bodyError, count);
                     }));
}

void AsioNotificationTransportAsync::bodyRead(const std::error_code& error, std::size_t count)
{
    if (error || count != m_bodyLength) {
        finish(error ? statusOf(error) : OperationStatus::Failed);
        return;
    }
    // Queued before the body is handed on, and its completion is not awaited: receive() can return
    // while the acknowledgement is still being written.
    write(PushFraming::acknowledgement(count), false);
    // A copy, as the next frame overwrites m_body.
    std::string body(m_body.data(), count);
    if (!m_streamMode) {
        cancelDeadline();
        finish(OperationStatus::Ok, std::move(body));
        return;
    }
    // A heartbeat is acknowledged and not delivered. When onEvent throws, no
    // further frame is read: the deadline armed for this frame ends the
    // stream.
    if (!body.empty() && !deliver(body))
        return;
    // The callback may have called stop().
    if (!m_streaming)
        return;
    // A callback that outlasts the old deadline does not end the stream: the expiry cannot be
    // handled while the callback occupies the I/O thread, and re-arming here makes it stale.
    armDeadline(m_timeouts.frame);
    readFrame();
}

void AsioNotificationTransportAsync::write(std::string bytes, bool isRequest)
{
    // The write in progress refers to the front element's bytes. Appending to a deque leaves
    // references to its elements valid, which a vector would not.
    m_writes.emplace_back(std::move(bytes), isRequest);
    // One write at a time on the stream: acknowledgements queue up behind a
    // write still in progress.
    if (!m_writing)
        writeNext();
}

void AsioNotificationTransportAsync::writeNext()
{
    if (m_writes.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    asio::async_write(
        m_stream, asio::buffer(m_writes.front().first),
        asio::bind_executor(m_strand, [self = shared_from_this()](const std::error_code& error, std::size_t) {
            // Read before the pop, which destroys the element. The pop has to wait for this
            // handler because asio uses the bytes until then.
            const bool isRequest = self->m_writes.front().second;
            self->m_writes.pop_front();
            if (error) {
                // The stream is broken: what is queued cannot go out either.
                // A failed acknowledgement shows up in the next read.
                self->m_writes.clear();
                self->m_writing = false;
                if (isRequest)
                    self->finish(statusOf(error));
                return;
            }
            // A request counts as done once it is written; the reply is left to receive(). An
            // acknowledgement touches neither the deadline nor the result, as both belong to the
            // frame being read.
            if (isRequest) {
                self->cancelDeadline();
                self->finish(OperationStatus::Ok);
            }
            self->writeNext();
        }));
}

void AsioNotificationTransportAsync::armDeadline(std::chrono::milliseconds timeout)
{
    if (m_stopped)
        return;
    // The generation tells a wait that expired just before it was re-armed
    // or cancelled (its handler already queued, without error) from the
    // current one.
    const std::uint64_t generation = ++m_deadlineGeneration;
    m_deadline.expires_after(timeout);
    m_deadline.async_wait(
        asio::bind_executor(m_strand, [self = shared_from_this(), generation](const std::error_code& error) {
            // Re-arming aborts a pending wait, which arrives here with an error. One that had
            // already expired arrives without: armed as generation 4 and run after generation 5
            // was set, it sees 4 != 5 and does nothing.
            if (error || generation != self->m_deadlineGeneration)
                return;
            self->finish(OperationStatus::TimedOut);
        }));
}

void AsioNotificationTransportAsync::cancelDeadline()
{
    ++m_deadlineGeneration;
    m_deadline.cancel();
}

bool AsioNotificationTransportAsync::finishIfStopped()
{
    if (!m_stopped)
        return false;
    finish(OperationStatus::Interrupted);
    return true;
}

void AsioNotificationTransportAsync::finish(OperationStatus status, std::string body)
{
    const bool failed = status != OperationStatus::Ok;
    if (failed) {
        // Closed for the owner before it hears of the failure.
        m_open = false;
        cancelDeadline();
        // Reported once; a stop() clears the flag first, so the operations
        // it aborts report nothing.
        if (m_streaming.exchange(false))
            report(status, false);
    }
    {
        const std::lock_guard lock(m_resultMutex);
        // The first result wins. After a timeout TimedOut is stored, and the Interrupted that the
        // aborted handlers bring later changes nothing.
        if (m_waiting && !m_result) {
            m_result = status;
            m_resultBody = std::move(body);
            m_resultReady.notify_one();
        }
    }
    // A connection that failed once is never used again.
    if (failed)
        stop();
}

void AsioNotificationTransportAsync::report(OperationStatus status, bool started)
{
    const std::lock_guard gate(m_callbackMutex);
    // This copy keeps the function objects alive while one of them runs, since the callback may
    // call stop(), which resets m_callbacks. The same holds in deliver().
    const std::shared_ptr<const Callbacks> callbacks = m_callbacks;
    if (!callbacks || !callbacks->onError)
        return;
    try {
        callbacks->onError(status, started);
    } catch (...) {
        // The reporting thread is the I/O thread or the subscriber's: an
        // exception has nowhere to go.
    }
}

bool AsioNotificationTransportAsync::deliver(const std::string& body)
{
    const std::lock_guard gate(m_callbackMutex);
    const std::shared_ptr<const Callbacks> callbacks = m_callbacks;
    // With no callback the body is dropped and true lets reading go on; false is returned when
    // onEvent threw.
    if (!callbacks || !callbacks->onEvent)
        return true;
    try {
        callbacks->onEvent(body);
    } catch (...) {
        return false;
    }
    return true;
}

OperationStatus AsioNotificationTransportAsync::statusOf(const std::error_code& error)
{
    // Errors outside these three, an orderly close by the server included, count as Failed.
    // TimedOut does not come from here but from the handler in armDeadline().
    if (error == asio::error::operation_aborted || error == asio::error::interrupted ||
        error == asio::error::no_buffer_space)
        return OperationStatus::Interrupted;
    return OperationStatus::Failed;
}

} // namespace CQ
