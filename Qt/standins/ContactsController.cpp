#include "standins/ContactsController.h"

#include "standins/StandInLog.h"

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
    StandInLog::record(QStringLiteral("setSearchString %1").arg(text));
}
