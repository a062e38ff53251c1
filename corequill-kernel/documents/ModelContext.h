#pragma once

#include "foundation/Event.h"
#include "foundation/Result.h"
#include "records/DocumentParticipant.h"

#include <cstdint>

/// What every class of the document model asks of its surroundings, in the
/// form that is safe at any time, process exit included.
namespace CQ::Model {

/// The signed-in user's number: Ok, or NotReady when nobody is signed in
/// (also at process exit, when the session has gone).
[[nodiscard]] Result signedInUser(std::int64_t& userID) noexcept;

/// The signed-in user as the acting participant of the events this device
/// makes; noParticipant() once the session has gone at process exit.
[[nodiscard]] DocumentParticipant::ID actingParticipant();

/// Delivers `event` on the document manager's broadcaster; nothing once the
/// manager has gone at process exit. Call it with no model lock but the
/// history lock held.
void broadcast(const Event& event) noexcept;

} // namespace CQ::Model
