#pragma once

#include "foundation/Object.h"

#include <memory>
#include <string>

namespace CQ {

class DocumentImpl;
class ProtoKernel;

/// What the document, field and participant operations (and the event pump)
/// share.
namespace OperationsDetail {

/// The document manager's object for `documentID`, loaded if need be; null
/// for the zero identifier or when the manager cannot give it (also once it
/// has gone at process exit).
[[nodiscard]] std::shared_ptr<DocumentImpl> findDocument(const Object::ID& documentID);

/// The document's plain content key, unwrapped first when only the wrapped
/// one is known; empty when it cannot be had.
[[nodiscard]] std::string availableContentKey(DocumentImpl& document);

/// What an operation returns when the content key cannot be had: Unauthorized
/// without a session token (nothing could have been sent anyway), else NoDocumentKey.
[[nodiscard]] int noKeyStatus(ProtoKernel& kernel);

/// The checks before a request that names the document: BadInput for the zero
/// identifier, Unauthorized without a session token, else Ok.
[[nodiscard]] int requestStatus(ProtoKernel& kernel, const Object::ID& documentID);

} // namespace OperationsDetail

} // namespace CQ
