#include "Services/KernelEventRelay.h"

#include "Services/TLRemoteNotifier.h"
#include "foundation/Broadcaster.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include <QMetaObject>
#include <QPointer>
#include <QtGlobal>

// What the broadcasting thread and the posted copies share with the relay.
// The callback holds it by shared pointer, so a copy still queued after the
// relay went finds the target and the epoch it needs to drop itself.
struct KernelEventRelay::Shared
{
    QPointer<QObject> target;
    Handler handler;
    Filter filter;
    std::atomic<std::uint64_t> epoch{0};
};

KernelEventRelay::KernelEventRelay(QObject* target, std::vector<int> kinds, Handler handler, Filter filter)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->target = target;
    m_shared->handler = std::move(handler);
    m_shared->filter = std::move(filter);
    const std::shared_ptr<Shared> shared = m_shared;
    m_notifier = std::make_shared<TLRemoteNotifier>(std::move(kinds), [shared](const CQ::Event& event) {
        // Broadcasting thread, under the registry lock: copy, post, return.
        if (shared->filter && !shared->filter(event))
            return;
        std::shared_ptr<const CQ::Event> copy = copyOf(event);
        if (!copy) {
            qDebug("Event %d has no copy; not relayed", static_cast<int>(event.info().eventType));
            return;
        }
        QObject* const target = shared->target.data();
        if (!target)
            return;
        const std::uint64_t at = shared->epoch.load();
        // Explicitly queued: the broadcast may run on the target's own thread,
        // where an automatic connection would call the handler inside it.
        QMetaObject::invokeMethod(
            target,
            [shared, copy, at] {
                if (shared->target && shared->epoch.load() == at && shared->handler)
                    shared->handler(*copy);
            },
            Qt::QueuedConnection);
    });
}

KernelEventRelay::~KernelEventRelay()
{
    detach();
}

CQ::Result KernelEventRelay::attach(const std::shared_ptr<CQ::Broadcaster>& broadcaster)
{
    if (!broadcaster)
        return CQ::Result::NotReady;
    const CQ::Result result = broadcaster->addListener(m_notifier);
    if (result != CQ::Result::Ok) {
        qDebug("The event relay could not register: %d", static_cast<int>(result));
        return result;
    }
    if (std::find(m_broadcasters.begin(), m_broadcasters.end(), broadcaster) == m_broadcasters.end())
        m_broadcasters.push_back(broadcaster);
    return result;
}

void KernelEventRelay::detach()
{
    // Unregister first (removeListener waits out a delivery in progress),
    // then void every copy posted until now, that delivery's included.
    for (const std::shared_ptr<CQ::Broadcaster>& broadcaster : m_broadcasters)
        (void)broadcaster->removeListener(m_notifier);
    m_broadcasters.clear();
    ++m_shared->epoch;
}

std::shared_ptr<const CQ::Event> KernelEventRelay::copyOf(const CQ::Event& event)
{
    if (const auto* document = dynamic_cast<const CQ::DocumentEvent*>(&event))
        return document->clone();
    if (const auto* session = dynamic_cast<const CQ::SessionEvent*>(&event))
        return session->clone();
    if (const auto* legals = dynamic_cast<const CQ::LegalsEvent*>(&event))
        return legals->clone();
    if (const auto* contact = dynamic_cast<const CQ::ContactEvent*>(&event))
        return contact->clone();
    return nullptr;
}
