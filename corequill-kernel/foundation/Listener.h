#pragma once

#include "foundation/Event.h"

#include <vector>

namespace CQ {

/// Receiver of kernel events. Owned by std::shared_ptr; broadcasters hold it
/// weakly, so registering never keeps a listener alive.
///
/// onEvent() runs synchronously on the broadcasting thread while that
/// broadcaster's registry is locked: it must not add, remove or broadcast on
/// the same broadcaster, and must not let an exception escape.
class Listener
{
public:
    virtual ~Listener() = default;

    /// The event kinds this listener wants.
    virtual std::vector<int> kinds() const = 0;
    virtual void onEvent(const Event& event) = 0;
};

} // namespace CQ
