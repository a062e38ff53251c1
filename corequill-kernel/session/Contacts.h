#pragma once

#include "foundation/Broadcaster.h"
#include "foundation/Shareton.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "storage/SQLRequest.h"

#include <cstdint>
#include <vector>

namespace CQ {

/// The contacts service as the interface sees it: each operation calls the
/// ContactsHelper operation of the same name and returns its result
/// unchanged (see there for results, requests and threads). Listeners
/// registered here are those of the service's broadcaster: they receive
/// ContactsSaved and ContactsRemoved on the thread of the operation that saved or removed the
/// contacts, under the registry mutex, and must not add or remove listeners,
/// call back into the service or block.
///
/// Every operation but the two registrations may block the caller for
/// network exchanges (the local reads never do): call them from a worker,
/// never from the interface's own thread.
class Contacts : public Shareton<Contacts>, public Broadcaster
{
public:
    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

    [[nodiscard]] std::vector<ContactInfo> getContacts();
    [[nodiscard]] std::vector<ContactInfo> findContacts(const SQLRequest<SelectContacts>& request);
    [[nodiscard]] std::vector<ContactInfo>
    findContactsByUsers(const std::vector<DocumentParticipant::ID>& users);
    [[nodiscard]] ContactInfo getContact(const DocumentParticipant::ID& user);
    [[nodiscard]] ContactInfo getPublicUserInfo(std::int64_t userID);
    [[nodiscard]] bool changeUserName(const ContactInfo& changes);
    [[nodiscard]] bool updateContacts();
    [[nodiscard]] std::vector<DocumentParticipant::ID> saveContacts(const std::vector<ContactInfo>& contacts,
                                                                    bool registerUsers);
    [[nodiscard]] DocumentParticipant::ID saveContact(const ContactInfo& contact, bool registerUsers);
    [[nodiscard]] bool editContact(const DocumentParticipant::ID& user, const ContactInfo& changes);
    [[nodiscard]] bool deleteContacts(const std::vector<DocumentParticipant::ID>& users);

private:
    friend class Shareton<Contacts>;
    Contacts() = default;
};

} // namespace CQ
