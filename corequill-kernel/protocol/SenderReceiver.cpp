#include "protocol/SenderReceiver.h"

#include <utility>

namespace CQ {

SenderReceiver::SenderReceiver(std::chrono::milliseconds stepTimeout)
    : m_stepTimeout(stepTimeout)
{}

SenderReceiver::~SenderReceiver() = default;

bool SenderReceiver::sendReceive(const std::string& request, std::string& reply)
{
    return sendReceiveWith(request, reply, Resend::Allowed);
}

bool SenderReceiver::sendReceiveWith(const std::string& request, std::string& reply, Resend resend)
{
    const std::vector<Endpoint> list = endpoints();
    if (list.empty())
        return false;
    const std::size_t count = list.size();
    std::size_t index = endpointIndex();
    if (index >= count)
        index = 0; // the list changed in between
    const std::size_t retries = count > 1 ? count : 2;
    const std::uint64_t cuts = m_cuts.load();

    // Hands the entry back on every way out, an exception from the request
    // included; a transport that threw is failed and goes at the next scan.
    struct HandBack
    {
        SenderReceiver& pool;
        const EntryPtr& entry;
        ~HandBack() { pool.release(entry); }
    };

    for (std::size_t tries = 0;; ++tries) {
        int result = AsioRPCTransport::ResultFailed;
        // Whether the request went out: only a connected, idle transport
        // starts to send it (this caller holds it busy).
        bool wentOut = false;
        {
            const EntryPtr entry = acquire(list[index]);
            const HandBack handBack{*this, entry};
            // Cut while it waited for a place or a connection.
            if (m_cuts.load() != cuts)
                return false;
            wentOut = entry->transport->isIdle();
            result = entry->transport->request(request, reply);
        }
        if (result == AsioRPCTransport::ResultDone)
            return true;
        index = index + 1 < count ? index + 1 : 0;
        // A change that may have reached the server is not sent again: the
        // caller learns from the server whether it was carried out.
        const bool mayHaveArrived = wentOut && resend == Resend::OnlyUnsent;
        if (tries >= retries || mayHaveArrived || m_cuts.load() != cuts) {
            m_lastFailureTimedOut.store(result == AsioRPCTransport::ResultTimedOut);
            return false;
        }
    }
}

SenderReceiver::EntryPtr SenderReceiver::takeIdle(std::vector<EntryPtr>& dropped)
{
    EntryPtr candidate;
    std::size_t idle = 0;
    for (auto it = m_pool.begin(); it != m_pool.end();) {
        const EntryPtr& entry = *it;
        bool drop = false;
        if (entry->free) {
            if (entry->transport->isIdle()) {
                ++idle;
                if (!candidate)
                    candidate = entry;
                drop = idle > MaxIdleConnections;
                if (drop)
                    --idle;
            } else {
                drop = true; // new, failed or timed out
            }
        }
        if (drop) {
            dropped.push_back(entry);
            it = m_pool.erase(it);
        } else {
            ++it;
        }
    }
    if (candidate)
        candidate->free = false;
    return candidate;
}

SenderReceiver::EntryPtr SenderReceiver::acquire(const Endpoint& endpoint)
{
    // Dropped connections close when this goes, outside the lock.
    std::vector<EntryPtr> dropped;
    std::unique_lock lock(m_poolMutex);
    for (;;) {
        if (EntryPtr idle = takeIdle(dropped))
            return idle;
        if (m_pool.size() < MaxConnections)
            break;
        m_poolChanged.wait(lock);
    }

    // Reserve the place, then make and connect the connection unlocked.
    auto entry = std::make_shared<Entry>();
    m_pool.push_back(entry);
    const Tls::RootCertificate root = m_root;
    std::function<void()> hook = m_requestHook;
    lock.unlock();
    try {
        auto transport = AsioRPCTransport::create(endpoint.address, endpoint.port, root, m_stepTimeout);
        if (hook)
            transport->setRequestHookForTests(std::move(hook));
        // Visible while it connects, so that interrupt() reaches it; the
        // entry is busy, so nobody else takes it.
        lock.lock();
        entry->transport = transport;
        lock.unlock();
        // A failed connection is used all the same: its request is refused
        // and counts as a failed attempt.
        (void)transport->connect();
        lock.lock();
        return entry;
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
            if (*it == entry) {
                m_pool.erase(it);
                break;
            }
        }
        lock.unlock();
        m_poolChanged.notify_all();
        throw;
    }
}

void SenderReceiver::release(const EntryPtr& entry)
{
    {
        const std::lock_guard lock(m_poolMutex);
        entry->free = true;
    }
    m_poolChanged.notify_all();
}

void SenderReceiver::setEndpoints(const std::vector<Endpoint>& newEndpoints)
{
    std::vector<EntryPtr> dropped;
    {
        const std::lock_guard lock(m_poolMutex);
        if (endpoints() == newEndpoints)
            return;
        replaceEndpoints(newEndpoints);
        dropped.swap(m_pool);
    }
    m_poolChanged.notify_all();
}

void SenderReceiver::resetPool()
{
    std::vector<EntryPtr> dropped;
    {
        const std::lock_guard lock(m_poolMutex);
        dropped.swap(m_pool);
    }
    m_poolChanged.notify_all();
}

void SenderReceiver::interrupt()
{
    std::vector<std::shared_ptr<AsioRPCTransport>> running;
    {
        const std::lock_guard lock(m_poolMutex);
        ++m_cuts;
        for (const EntryPtr& entry : m_pool) {
            if (!entry->free && entry->transport)
                running.push_back(entry->transport);
        }
    }
    // An exchange between its check and its request finds its transport
    // interrupted; one that got no place yet stops after its next attempt.
    for (const auto& transport : running)
        transport->interrupt();
}

void SenderReceiver::setRootCertificate(Tls::RootCertificate root)
{
    const std::lock_guard lock(m_poolMutex);
    m_root = std::move(root);
}

void SenderReceiver::setCertificateFolder(const std::string& folder)
{
    setRootCertificate(Tls::RootCertificate::fromFolder(folder));
}

void SenderReceiver::setRequestHookForTests(std::function<void()> hook)
{
    const std::lock_guard lock(m_poolMutex);
    m_requestHook = std::move(hook);
}

Tls::RootCertificate SenderReceiver::rootCertificate() const
{
    const std::lock_guard lock(m_poolMutex);
    return m_root;
}

} // namespace CQ
