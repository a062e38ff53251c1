#include "foundation/Event.h"

namespace CQ {

EventFamily eventFamily(std::int32_t kind) noexcept
{
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
        return EventFamily::Session;
    case 15:
    case 16:
        return EventFamily::Contact;
    case 32:
    case 33:
        return EventFamily::Legals;
    case 64:
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
    case 73:
    case 74:
    case 75:
    case 76:
    case 78:
    case 79:
    case 80:
    case 89:
    case 90:
    case 92:
    case 93:
        return EventFamily::Document;
    case 65:
        return EventFamily::DocumentRemove;
    case 71:
    case 77:
        return EventFamily::DocumentProgress;
    case 72:
        return EventFamily::DocumentResult;
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
        return EventFamily::DocumentAnnotation;
    case 86:
    case 87:
    case 88:
    case 95:
        return EventFamily::DocumentParticipant;
    case 91:
        return EventFamily::DocumentFieldsUpdate;
    case 94:
        return EventFamily::DocumentChangeParent;
    case 256:
    case 258:
    case 259:
    case 261:
    case 262:
        return EventFamily::File;
    case 257:
    case 260:
        return EventFamily::FileProgress;
    default:
        return EventFamily::Unknown;
    }
}

} // namespace CQ
