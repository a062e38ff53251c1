#include "protocol/operations/ProtoKernel.h"

// The field and participant requests are not written yet: every operation
// answers as when no usable reply came, so the event pump keeps the rows
// they would have sent.

namespace CQ {

int ProtoKernel::sendAnnotationFields(const Document::ID&, const Object::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::deleteDocumentField(const Document::ID&, const Object::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::inviteDocumentUsers(const Document::ID&, const DocumentParticipant::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::sendDocumentUsers(const Document::ID&, const DocumentParticipant::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::deleteDocumentUser(const Document::ID&, const DocumentParticipant::ID&)
{
    return StatusNoReply;
}

int ProtoKernel::updateParticipantFields(const Document::ID&, const DocumentParticipant::ID&)
{
    return StatusNoReply;
}

} // namespace CQ
