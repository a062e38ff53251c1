#pragma once

#include "foundation/Event.h"
#include "foundation/Listener.h"

#include <functional>
#include <memory>
#include <vector>

/// A kernel listener that hands each event of its kinds to a callback. The
/// interface object that makes it owns it by shared pointer and registers it
/// with a kernel broadcaster, which holds it weakly: dropping the owner's
/// pointer ends the delivery.
///
/// onEvent() runs on the broadcasting thread under the broadcaster's registry
/// lock: the callback copies what it needs, posts it to the GUI thread and
/// returns; it never waits, registers or calls back into the kernel. An empty
/// callback takes events and does nothing. An exception from the callback is
/// caught and logged here.
class TLRemoteNotifier final : public CQ::Listener, public std::enable_shared_from_this<TLRemoteNotifier>
{
public:
    using Callback = std::function<void(const CQ::Event&)>;

    TLRemoteNotifier(std::vector<int> kinds, Callback callback);

    [[nodiscard]] std::vector<int> kinds() const override;
    void onEvent(const CQ::Event& event) override;

private:
    const std::vector<int> m_kinds;
    const Callback m_callback;
};
