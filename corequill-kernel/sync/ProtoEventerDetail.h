#pragma once

#include "foundation/Event.h"
#include "foundation/Object.h"

#include <memory>

namespace CQ {

class DocumentImpl;
class SessionImpl;

/// What the event pump's source files share.
namespace EventerDetail {

/// The session; null once it has gone at process exit (signed out then).
[[nodiscard]] std::shared_ptr<SessionImpl> session() noexcept;

/// The document a document or file event concerns; zero for other events.
[[nodiscard]] Object::ID documentIDOf(const Event& event) noexcept;

/// The document manager's object for `documentID` (loaded if need be);
/// null for the zero identifier or when the manager cannot give it.
[[nodiscard]] std::shared_ptr<DocumentImpl> findDocument(const Object::ID& documentID);

} // namespace EventerDetail

} // namespace CQ
