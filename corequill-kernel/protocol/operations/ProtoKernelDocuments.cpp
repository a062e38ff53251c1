#include "protocol/operations/ProtoKernel.h"

// The document, folder, field and participant requests are not written yet:
// every operation answers as when no usable reply came, so the event pump
// keeps the rows they would have sent.

namespace CQ {

int ProtoKernel::createDocumentOnServer(const Document::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::deleteDocument(const Document::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::changeDocumentParent(const Document::ID&, const Document::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::updateDocumentFields(const Document::ID&, int)
{
    return StatusNoReply;
}

int ProtoKernel::switchDocumentState(const Document::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::markDocumentAsRead(const Document::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::setDocumentSignOrder(const Document::ID&)
{
    return StatusNoReply;
}

} // namespace CQ
