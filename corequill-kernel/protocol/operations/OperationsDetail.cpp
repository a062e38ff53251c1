/*
 * Small helpers that look up a document, obtain its content key and choose the status for a
 * request that cannot go ahead. Failures come back as null, an empty string or a ReplyStatus code.
 */
#include "protocol/operations/OperationsDetail.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/operations/ProtoKernel.h"

#include <exception>

namespace CQ::OperationsDetail {

std::shared_ptr<DocumentImpl> findDocument(const Object::ID& documentID)
{
    if (documentID.isZero())
        return nullptr;
    std::shared_ptr<DocumentImpl> document;
    try {
        // Reset on failure, so a pointer the manager may have set before failing is not returned.
        if (DocumentManagerImpl::getInstance()->getDocumentImpl(documentID, document) != Result::Ok)
            document.reset();
    } catch (const std::exception&) {
        document.reset();
    }
    return document;
}

std::string availableContentKey(DocumentImpl& document)
{
    std::string key = document.getEncryptionKey();
    if (key.empty()) {
        (void)document.syncEncryptionKeys();
        // Read again because the unwrapping's own result is ignored; a key still empty tells the
        // caller it failed.
        key = document.getEncryptionKey();
    }
    return key;
}

int noKeyStatus(ProtoKernel& kernel)
{
    return kernel.sessionToken(false).empty() ? ReplyStatus::Unauthorized : ReplyStatus::NoDocumentKey;
}

int requestStatus(ProtoKernel& kernel, const Object::ID& documentID)
{
    // Checked before the token, so a zero identifier gives BadInput even when signed out.
    if (documentID.isZero())
        return ReplyStatus::BadInput;
    if (kernel.sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    return ReplyStatus::Ok;
}

} // namespace CQ::OperationsDetail
