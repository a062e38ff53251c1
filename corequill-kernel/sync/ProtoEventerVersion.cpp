#include "documents/DocumentManagerImpl.h"
#include "foundation/Version.h"
#include "protobuf/corequill/corequill_common.pb.h"
#include "session/SessionImpl.h"
#include "storage/SchemaStorage.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <vector>

namespace CQ {

bool ProtoEventer::isStoredClientVersionAtLeast(const std::string& version)
{
    try {
        const auto storage = schemaStorage();
        if (!storage)
            return false;
        std::string stored;
        if (storage->getClientVersion(stored) != Result::Ok || stored.empty())
            return false;
        return Version::compare(stored, version) >= 0;
    } catch (...) {
        return false;
    }
}

bool ProtoEventer::compareClientVersion()
{
    try {
        return isStoredClientVersionAtLeast(Version::kernelVersion());
    } catch (...) {
        return false;
    }
}

void ProtoEventer::storeClientVersion()
{
    try {
        const auto storage = schemaStorage();
        if (!storage)
            return;
        // Announced whether or not the stamp could be written: listeners
        // read the stamp again and find what is there.
        (void)storage->setClientVersion();
        if (const auto current = EventerDetail::session())
            current->notifyVersionChanged();
    } catch (...) {
        // Nothing leaves: the caller carries on as if it had been stamped.
    }
}

bool ProtoEventer::reloadDocumentLists()
{
    try {
        if (isStoredClientVersionAtLeast(Version::clientVersion()))
            return false;
        // The document manager must be ready and its storage open before
        // anything is loaded into it.
        std::vector<Object::ID> ids;
        if (DocumentManagerImpl::getInstance()->getDocumentIDs(ids) != Result::Ok)
            return false;
        for (const int type : {corequill::TYPE_DOCUMENT, corequill::TYPE_TEMPLATE, corequill::TYPE_ARCHIVE}) {
            // A list that did not load leaves the stamp old, so the next
            // pull tries all three again.
            if (!loadDocumentList(type).caughtUp)
                return false;
        }
        storeClientVersion();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace CQ
