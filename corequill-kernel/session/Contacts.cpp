/*
 * Forwards the contacts interface to the ContactsHelper instance and keeps no state of its own.
 * The two listener registrations test whether that instance can be had and answer NotReady if not;
 * the other operations use it directly.
 */
#include "session/Contacts.h"

#include "session/ContactsHelper.h"

namespace CQ {

Result Contacts::addListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = ContactsHelper::getInstanceUnlessGone();
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result Contacts::removeListener(const std::shared_ptr<Listener>& listener)
{
    // At process exit the implementation may have gone before a caller's last removal.
    const auto impl = ContactsHelper::instanceIfAlive();
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

std::vector<ContactInfo> Contacts::getContacts()
{
    return ContactsHelper::getInstance()->getContacts();
}

std::vector<ContactInfo> Contacts::findContacts(const SQLRequest<SelectContacts>& request)
{
    return ContactsHelper::getInstance()->findContacts(request);
}

std::vector<ContactInfo> Contacts::findContactsByUsers(const std::vector<DocumentParticipant::ID>& users)
{
    return ContactsHelper::getInstance()->findContactsByUsers(users);
}

ContactInfo Contacts::getContact(const DocumentParticipant::ID& user)
{
    return ContactsHelper::getInstance()->getContact(user);
}

ContactInfo Contacts::getPublicUserInfo(std::int64_t userID)
{
    return ContactsHelper::getInstance()->getPublicUserInfo(userID);
}

bool Contacts::changeUserName(const ContactInfo& changes)
{
    return ContactsHelper::getInstance()->changeUserName(changes);
}

bool Contacts::updateContacts()
{
    return ContactsHelper::getInstance()->updateContacts();
}

// With registerUsers the account service is asked to register each address, otherwise just whether
// it exists. Contacts that could not be completed are left out, so three contacts may give two
// identities: don't pair the result with the input by index.
std::vector<DocumentParticipant::ID> Contacts::saveContacts(const std::vector<ContactInfo>& contacts,
                                                            bool registerUsers)
{
    return ContactsHelper::getInstance()->saveContacts(contacts, registerUsers);
}

// Gives DocumentParticipant::noParticipant() when nothing was saved.
DocumentParticipant::ID Contacts::saveContact(const ContactInfo& contact, bool registerUsers)
{
    return ContactsHelper::getInstance()->saveContact(contact, registerUsers);
}

// The names, company, e-mail and avatar are all overwritten from changes, so an empty field there
// clears the stored one.
bool Contacts::editContact(const DocumentParticipant::ID& user, const ContactInfo& changes)
{
    return ContactsHelper::getInstance()->editContact(user, changes);
}

// False can also mean a partial removal: after a lost answer, contacts the server's book no longer
// holds are removed locally while the others stay.
bool Contacts::deleteContacts(const std::vector<DocumentParticipant::ID>& users)
{
    return ContactsHelper::getInstance()->deleteContacts(users);
}

} // namespace CQ
