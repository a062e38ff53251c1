#pragma once

#include "documents/ContactDirectory.h"

namespace CQ {

/// The directory in place until the contacts service installs its own:
/// getContact() reads the open contacts storage (ContactsStorage::getContact);
/// getPublicUserInfo() knows nobody. A closed storage finds nobody.
/// Stateless and thread-safe.
class StoredContactDirectory final : public ContactDirectory
{
public:
    [[nodiscard]] ContactInfo getContact(const DocumentParticipant::ID& participant) override;
    [[nodiscard]] ContactInfo getPublicUserInfo(const DocumentParticipant::ID& participant) override;
};

} // namespace CQ
