#include "documents/StoredContactDirectory.h"

#include "storage/ContactsStorage.h"
#include "storage/Storage.h"

#include <exception>
#include <memory>

namespace CQ {

namespace {

ContactInfo notFound()
{
    ContactInfo card;
    card.user = DocumentParticipant::noParticipant();
    return card;
}

} // namespace

ContactInfo StoredContactDirectory::getContact(const DocumentParticipant::ID& participant)
{
    try {
        const std::shared_ptr<ContactsStorage> contacts = Storage::getInstance()->contactsStorage();
        ContactInfo card;
        if (contacts && contacts->getContact(participant, card) == Result::Ok)
            return card;
    } catch (const std::exception&) {
        // Process exit (the storage owner has gone) or no memory: nobody found.
    }
    return notFound();
}

ContactInfo StoredContactDirectory::getPublicUserInfo(const DocumentParticipant::ID& /*participant*/)
{
    // Public cards come from the account service, which only the contacts
    // service asks.
    return notFound();
}

} // namespace CQ
