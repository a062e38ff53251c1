#pragma once

#include "sync/ProtoEventer.h"

namespace CQ::Test {

/// The event pump has nothing queued or running and no thread of its own: what this device
/// recorded has gone out (or failed for now) and what the server pushed is applied. A
/// predicate for the waits of each test kind (eventually(), waitFor()).
[[nodiscard]] inline bool pumpIsIdle()
{
    const auto pump = ProtoEventer::getInstance();
    return pump->outgoingTaskCount() == 0 && pump->incomingTaskCount() == 0 &&
           (pump->flags() & ProtoEventer::ThreadMask) == 0;
}

} // namespace CQ::Test
