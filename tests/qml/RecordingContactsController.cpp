/*
 * Turns each request of the contacts screen into one line of text in a log, and keeps a real list
 * model with known rows for the screen to show. The requests never touch the rows: a test changes
 * them through fillSample() and clearRows(), and plays the controller's replies with the emit
 * methods.
 */
#include "RecordingContactsController.h"

#include "Models/ContactModel.h"

#include <QColor>
#include <QStringList>

void RecordingContactsController::reset()
{
    m_calls.clear();
    emit callsChanged();
    fillSample();
}

void RecordingContactsController::fillSample()
{
    // Emptied first, so that repeated calls or resets give two rows again, not four.
    m_list.clear();
    m_list.appendContact(CQ::DocumentParticipant::ID::fromEmail("ann@x.test"), QStringLiteral("Ann"),
                         QStringLiteral("Lee"), QStringLiteral("ann@x.test"), QStringLiteral("Acme"),
                         QString(), QColor(40, 120, 200), 0, 0);
    m_list.appendContact(CQ::DocumentParticipant::ID::fromEmail("bo@x.test"), QStringLiteral("Bo"), QString(),
                         QStringLiteral("bo@x.test"), QString(), QString(), QColor(200, 90, 40), 0, 0);
}

void RecordingContactsController::clearRows()
{
    m_list.clear();
}

void RecordingContactsController::showContactsList()
{
    record(QStringLiteral("showContactsList"));
}

void RecordingContactsController::updateContacts()
{
    record(QStringLiteral("updateContacts"));
}

void RecordingContactsController::onClosedContactsScreen()
{
    record(QStringLiteral("onClosedContactsScreen"));
}

void RecordingContactsController::openAddContactDialog()
{
    record(QStringLiteral("openAddContactDialog"));
}

void RecordingContactsController::addContact(QString email, QString firstName, QString lastName)
{
    // An empty argument keeps its separator: first name "Bo" with an empty last name ends the
    // entry in "Bo ", with a trailing space.
    record(QStringList{QStringLiteral("addContact"), email, firstName, lastName}.join(QLatin1Char(' ')));
}

void RecordingContactsController::editContact(int index, QString newFirstName, QString newLastName,
                                              QString newCompanyName)
{
    record(QStringList{QStringLiteral("editContact"), QString::number(index), newFirstName, newLastName,
                       newCompanyName}
               .join(QLatin1Char(' ')));
}

void RecordingContactsController::deleteContact(int index)
{
    // The row stays in the list; only the index is logged.
    record(QStringLiteral("deleteContact %1").arg(index));
}

void RecordingContactsController::emitContactAddingSuccess(const QString& email)
{
    auto* const contact =
        new ContactModel(CQ::DocumentParticipant::ID::fromEmail(email.toStdString()), QString(), QString(),
                         email, QString(), QString(), QColor(Qt::black), 0, 0, this);
    emit contactAddingSuccess(contact);
    // Deferred to the event loop, so the contact outlives the handlers that run during the emit; a
    // handler must not keep the pointer for later.
    contact->deleteLater();
}

void RecordingContactsController::record(const QString& call)
{
    // Appended before the signal, so a handler that reads calls() finds the new entry.
    m_calls.append(call);
    emit callsChanged();
}
