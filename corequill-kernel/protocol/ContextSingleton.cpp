#include "protocol/ContextSingleton.h"

#include <asio/executor_work_guard.hpp>
#include <exception>
#include <openssl/ssl.h>

namespace CQ {

namespace {

// Two threads may touch the context at once: the I/O thread and a caller
// starting a step.
constexpr int kConcurrencyHint = 2;

} // namespace

std::shared_ptr<ContextSingleton> ContextSingleton::getInstance()
{
    static const std::shared_ptr<ContextSingleton> instance(new ContextSingleton);
    return instance;
}

ContextSingleton::ContextSingleton()
    : m_openSslReady(OPENSSL_init_ssl(0, nullptr) == 1)
    , m_context(std::make_unique<asio::io_context>(kConcurrencyHint))
    , m_thread([context = m_context.get()] { run(*context); })
{}

ContextSingleton::~ContextSingleton()
{
    m_context->stop();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The last holder was a completion handler on the I/O thread, which
        // cannot wait for its own end; the context it still runs in is left
        // to the ending process.
        m_thread.detach();
        (void)m_context.release();
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
}

void ContextSingleton::run(asio::io_context& context)
{
    auto guard = asio::make_work_guard(context);
    for (;;) {
        try {
            context.run();
            break;
        } catch (...) {
            // A handler broke its no-throw contract; keep serving the others.
        }
    }
}

} // namespace CQ
