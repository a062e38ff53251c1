#pragma once

#include "foundation/Event.h"
#include "foundation/Result.h"

#include <functional>
#include <memory>
#include <vector>

#include <QObject>

namespace CQ {
class Broadcaster;
}
class TLRemoteNotifier;

/// The one way interface objects hear kernel events: a TLRemoteNotifier
/// whose callback, on the broadcasting thread and under the broadcaster's
/// registry lock, only asks the filter (if any), copies the event (clone())
/// and posts the copy to the target's thread with an explicitly queued
/// invocation, then returns. It makes no kernel call, changes no model and
/// never registers or unregisters there. The explicit queue matters: a
/// broadcast may run on the GUI thread itself, where a direct call would
/// reach handlers that unregister under the lock the broadcast holds.
///
/// The handler runs later on the target's thread with the copy, unless the
/// target has gone (QPointer) or detach() ran since the event was posted.
///
/// Registration: attach() adds the notifier to a broadcaster (adding it
/// again replaces its registration); detach() removes it from each, in the
/// order attached (waiting out a delivery in progress), and drops copies
/// still on their way. The owner calls detach() (or destroys the relay)
/// before the target goes, never from inside a handler's broadcast; the
/// destructor detaches. GUI thread for everything but the callback.
///
/// Copied kinds: document events (every DocumentEvent class),
/// session, contact and legals events; a kind without a copy (file events)
/// is dropped with a debug line.
class KernelEventRelay final
{
public:
    /// Target's thread; the copy lives until the handler returns.
    using Handler = std::function<void(const CQ::Event& event)>;
    /// Broadcasting thread: reads the event only (and values copied at
    /// construction); false drops it there.
    using Filter = std::function<bool(const CQ::Event& event)>;

    /// `target` is borrowed: the handler runs on its thread.
    KernelEventRelay(QObject* target, std::vector<int> kinds, Handler handler, Filter filter = {});
    ~KernelEventRelay();
    KernelEventRelay(const KernelEventRelay&) = delete;
    KernelEventRelay& operator=(const KernelEventRelay&) = delete;

    /// Registers with `broadcaster`; its result (Ok, NotReady before the
    /// kernel is up, ...), also logged when not Ok.
    CQ::Result attach(const std::shared_ptr<CQ::Broadcaster>& broadcaster);
    /// Removes every registration and drops copies still queued.
    void detach();
    [[nodiscard]] bool attached() const { return !m_broadcasters.empty(); }

    /// A heap copy of `event` of its own class; null for kinds without one.
    [[nodiscard]] static std::shared_ptr<const CQ::Event> copyOf(const CQ::Event& event);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared; // target, handler, filter, epoch
    std::shared_ptr<TLRemoteNotifier> m_notifier;
    std::vector<std::shared_ptr<CQ::Broadcaster>> m_broadcasters;
};
