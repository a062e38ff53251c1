#pragma once

#include "foundation/Event.h"

#include <string>

namespace CQ::Test {

/// What eventText() writes besides the kind and the payload.
enum class EventTextParts
{
    /// Kind, family and payload: what a stored event keeps (the storage
    /// hands out a new identifier and drops the acting participant).
    Payload,
    /// Also the identifier and the acting participant of document events.
    All,
};

/// Everything an event of any family carries, as one comparable text, e.g.
/// "kind 91 doc 00000004000000030000000200000001 fields 001001". Progress
/// values are written in hexadecimal floating point, so equal texts mean
/// equal values.
std::string eventText(const Event& event, EventTextParts parts = EventTextParts::Payload);

/// False when the event carries a progress that is not finite (which JSON
/// cannot store).
bool hasFiniteProgress(const Event& event);

} // namespace CQ::Test
