/*
 * Takes the shell's contacts calls and only writes them to the log; neither clearing nor searching
 * touches the list model, which is a child and goes with the controller.
 */
#include "standins/ContactsController.h"

#include "standins/ContactListModel.h"
#include "standins/StandInLog.h"

ContactsController::ContactsController()
    : m_contactListModel(new ContactListModel(this))
{}

void ContactsController::clearContacts()
{
    StandInLog::record(QStringLiteral("contacts cleared"));
}

void ContactsController::onClosedContactsScreen()
{
    StandInLog::record(QStringLiteral("onClosedContactsScreen"));
}

void ContactsController::setSearchString(QString text)
{
    // The text becomes part of the entry: "ann" gives "contacts setSearchString ann".
    StandInLog::record(QStringLiteral("contacts setSearchString %1").arg(text));
}
