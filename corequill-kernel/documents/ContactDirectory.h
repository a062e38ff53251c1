#pragma once

#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <memory>

namespace CQ {

/// Where the document model looks people up: the address book and the
/// account service's public cards. The contacts service (ContactsHelper)
/// is the directory unless a test installs another one.
///
/// Both lookups may take a while (the public card asks the account service)
/// and run on the caller's thread; callers hold no lock of the model. Both
/// never throw. A card that was not found is a ContactInfo whose `user` is
/// DocumentParticipant::noParticipant().
class ContactDirectory
{
public:
    virtual ~ContactDirectory() = default;

    /// The address book's card of the participant.
    [[nodiscard]] virtual ContactInfo getContact(const DocumentParticipant::ID& participant) = 0;
    /// The public card of a registered user (kind 1) from the account
    /// service, which the directory also keeps as a lookup row beside the
    /// address book.
    [[nodiscard]] virtual ContactInfo getPublicUserInfo(const DocumentParticipant::ID& participant) = 0;
};

/// The directory installed with setContactDirectory() while it lives, else
/// the contacts service; after the service has gone (process exit) a
/// directory that finds nobody. Never empty.
[[nodiscard]] std::shared_ptr<ContactDirectory> contactDirectory();

/// Installs `directory`, held weakly: when its owner lets it go,
/// contactDirectory() falls back to the default. An empty pointer
/// uninstalls. Thread-safe.
void setContactDirectory(const std::shared_ptr<ContactDirectory>& directory);

} // namespace CQ
