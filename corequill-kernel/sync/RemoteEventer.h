#pragma once

#include "foundation/Broadcaster.h"
#include "foundation/Shareton.h"

namespace CQ {

/// Where the interface registers listeners for the events the event pump
/// brings in from the server and announces: both operations forward to the
/// pump's broadcaster and return its results unchanged (Ok; Rejected or
/// Failed for a listener without kinds; NotReady once stopped). Listeners are
/// held weakly and called on the pump's threads; they must not register or
/// unregister from inside onEvent().
class RemoteEventer : public Shareton<RemoteEventer>, public Broadcaster
{
public:
    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

private:
    friend class Shareton<RemoteEventer>;
    RemoteEventer() = default;
};

} // namespace CQ
