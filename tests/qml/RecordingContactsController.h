#pragma once

#include "Models/ContactListModel.h"

#include <QObject>
#include <QString>
#include <QStringList>

class ContactModel;

/// Stands in for the contacts screen's controller in the QML tests: the
/// invokables the screen calls record their calls in order ("addContact
/// a@b.test A B", "editContact 0 Ann Lee Acme", "deleteContact 1",
/// "showContactsList", "updateContacts", "openAddContactDialog"); emitX()
/// sends each signal the screen handles. Owns a real ContactListModel
/// (published as "contactListModel"), filled by fillSample().
class RecordingContactsController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString searchString MEMBER m_searchString NOTIFY searchStringChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QStringList calls() const { return m_calls; }
    [[nodiscard]] ContactListModel* contactListModel() { return &m_list; }

    /// Forgets the calls and fills the list with the sample rows.
    Q_INVOKABLE void reset();
    /// Two rows: Ann Lee <ann@x.test> of "Acme", and Bo <bo@x.test> with
    /// no last name and no company.
    Q_INVOKABLE void fillSample();
    Q_INVOKABLE void clearRows();

    Q_INVOKABLE void showContactsList();
    Q_INVOKABLE void updateContacts();
    Q_INVOKABLE void onClosedContactsScreen();
    Q_INVOKABLE void openAddContactDialog();
    Q_INVOKABLE void addContact(QString email, QString firstName, QString lastName);
    Q_INVOKABLE void editContact(int index, QString newFirstName, QString newLastName,
                                 QString newCompanyName);
    Q_INVOKABLE void deleteContact(int index);

    Q_INVOKABLE void emitAddContactSelected() { emit addContactSelected(); }
    /// contactAddingSuccess with a contact of `email` (deleted later).
    Q_INVOKABLE void emitContactAddingSuccess(const QString& email);
    Q_INVOKABLE void emitContactAddingError(const QString& message) { emit contactAddingError(message); }
    Q_INVOKABLE void emitContactEditingSuccess(int index, const QString& firstName, const QString& lastName,
                                               const QString& company)
    {
        emit contactEditingSuccess(index, firstName, lastName, company);
    }
    Q_INVOKABLE void emitUpdateContact(int index) { emit updateContact(index); }
    Q_INVOKABLE void emitContactEditingError(const QString& message) { emit contactEditingError(message); }
    Q_INVOKABLE void emitDeleteContactError(const QString& message) { emit deleteContactError(message); }

signals:
    void contactsLoadingStarted();
    void contactsLoadingSuccess();
    void contactsLoadingError();
    void addContactSelected();
    void contactAddingSuccess(ContactModel* contact);
    void contactAddingError(QString error_msg);
    void contactEditingSuccess(int index, QString newFirstName, QString newLastName, QString newCompanyName);
    void updateContact(int index);
    void contactEditingError(QString error_msg);
    void deleteContactSuccess(int index);
    void deleteContactModelSuccess(int index);
    void deleteContactError(QString message);
    void deleteContactBySync(int index);
    void searchStringChanged(QString searchString);
    void callsChanged();

private:
    void record(const QString& call);

    ContactListModel m_list;
    QString m_searchString;
    QStringList m_calls;
};
