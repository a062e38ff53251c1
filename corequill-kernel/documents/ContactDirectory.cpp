#include "documents/ContactDirectory.h"

#include "documents/InstalledSeam.h"
#include "session/ContactsHelper.h"

#include <exception>
#include <memory>

namespace CQ {

namespace {

// The default: the contacts service while it lives; after it has gone
// (process exit), or when a lookup fails (no memory), nobody is found.
class ServiceDirectory final : public ContactDirectory
{
public:
    ContactInfo getContact(const DocumentParticipant::ID& participant) override
    {
        try {
            return ContactsHelper::getInstance()->getContact(participant);
        } catch (const std::exception&) {
            return {};
        }
    }
    ContactInfo getPublicUserInfo(const DocumentParticipant::ID& participant) override
    {
        try {
            return ContactsHelper::getInstance()->getPublicUserInfo(participant);
        } catch (const std::exception&) {
            return {};
        }
    }
};

// Never destroyed, so a lookup during process exit still finds a directory.
using InstalledDirectory = InstalledSeam<ContactDirectory, ServiceDirectory>;

} // namespace

std::shared_ptr<ContactDirectory> contactDirectory()
{
    return InstalledDirectory::current();
}

void setContactDirectory(const std::shared_ptr<ContactDirectory>& directory)
{
    InstalledDirectory::install(directory);
}

} // namespace CQ
