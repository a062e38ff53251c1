#pragma once

#include "foundation/Event.h"
#include "foundation/Object.h"
#include "protocol/operations/OperationsDetail.h"

#include <memory>
#include <optional>

namespace CQ {

class SessionImpl;

/// What the event pump's source files share.
namespace EventerDetail {

/// The session; null once it has gone at process exit (signed out then).
[[nodiscard]] std::shared_ptr<SessionImpl> session() noexcept;

/// The document a document or file event concerns; zero for other events.
[[nodiscard]] Object::ID documentIDOf(const Event& event) noexcept;

/// The owner the server files the signed-in user's own files under (the
/// signature and initials images, which have no document): the user's
/// number in the high half. None while nobody is signed in.
[[nodiscard]] std::optional<Object::ID> signedInOwner();

/// The document manager's object for a document (loaded if need be).
using OperationsDetail::findDocument;

} // namespace EventerDetail

} // namespace CQ
