#pragma once

#include "Models/ContactListModel.h"
#include "Services/PoolTasks.h"
#include "foundation/Event.h"
#include "foundation/Shareton.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

class ContactModel;
class KernelEventRelay;

/// The address-book screen ("contactsController", its list
/// "contactListModel"): fills the list from the local contacts store,
/// filters it by the main menu's search text, refreshes the store from the
/// service, adds, edits and deletes contacts, and follows the server's
/// contact events (15 saved, 16 removed) while the screen is shown.
///
/// Threads: the GUI thread owns the list and every QObject here. Kernel
/// work runs on the global pool, one counted task each: store reads (all
/// contacts, or a search), the refresh, add, edit and delete. Tasks take
/// values (identifier, e-mail, texts) when they start and post values back;
/// the GUI thread builds any ContactModel (the one contactAddingSuccess
/// carries is this object's child, deleted later) and finds rows again by
/// identifier: a row that went meanwhile is left alone, a row that moved is
/// acted on where it is now.
///
/// Reads: only the newest read's answer is applied (one reset of the list);
/// a list change made while it was out (an event, an added or deleted
/// contact) asks the same read once more when it lands. clearContacts()
/// voids reads still out.
///
/// Events: a KernelEventRelay registered with the remote eventer between
/// showContactsList() and onClosedContactsScreen() (server events only: a
/// contact this device saves elsewhere shows when the screen is next shown).
/// Copies are handled on the GUI thread, rows looked up there.
///
/// Lifecycle: process-wide (CQ::Shareton); the constructor registers
/// nothing and starts nothing. shutdown() (the exit routine's "lists" step)
/// unregisters and waits for the tasks; later calls start nothing.
class ContactsController final : public QObject, public CQ::Shareton<ContactsController>
{
    Q_OBJECT
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)

public:
    /// ContactsRemoved, ContactsSaved.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    /// shutdown().
    ~ContactsController() override;

    [[nodiscard]] QString searchString() const { return m_searchString; }
    [[nodiscard]] ContactListModel* contactListModel() { return &m_list; }
    /// Empties the list and voids reads still out (the logout).
    void clearContacts();
    /// Unregisters and waits for every task; idempotent.
    void shutdown();
    /// Blocks until no task of this controller runs (never from one of its
    /// tasks): the logout waits so for a contact change of the account
    /// that signs out.
    void waitForTasks();

    // Tests.
    /// Tasks started so far (reads and kernel actions).
    [[nodiscard]] std::uint64_t tasksStarted() const { return m_tasksStarted; }
    /// A read is out whose answer has not been applied.
    [[nodiscard]] bool readPending() const { return m_readOut; }
    [[nodiscard]] bool listening() const;

    /// Lists every stored contact (the search text goes back to empty) and
    /// starts listening to the server's contact events.
    Q_INVOKABLE void showContactsList();
    /// contactsLoadingStarted(); the service's list into the store on the
    /// pool; then contactsLoadingSuccess() (also on failure), which reloads.
    Q_INVOKABLE void updateContacts();
    /// Stops listening; copies still queued are dropped.
    Q_INVOKABLE void onClosedContactsScreen();
    Q_INVOKABLE void openAddContactDialog();
    /// On the pool: an e-mail already stored, the account's own e-mail
    /// (byte for byte) and a refusal by the service each end in
    /// contactAddingError with its text; a success appends one row.
    Q_INVOKABLE void addContact(QString email, QString firstName, QString lastName);
    /// The row's identifier and e-mail with the new texts to the service;
    /// success: updateContact(the row now); failure: contactEditingError.
    /// Nothing outside the rows.
    Q_INVOKABLE void editContact(int index, QString newFirstName, QString newLastName,
                                 QString newCompanyName);
    /// The row's identifier to the service; success: deleteContactSuccess
    /// (the row now), which removes it; failure: deleteContactError. Nothing
    /// outside the rows.
    Q_INVOKABLE void deleteContact(int index);

public slots:
    /// Reads every stored contact and shows them.
    void onContactsLoaded();
    /// Appends a row of the contact's fields (0 annotations); a contact
    /// already listed only takes the names and company.
    void onAddedContact(ContactModel* contact);
    /// Removes the row, then deleteContactModelSuccess(index).
    void onDeleteContact(int index);
    /// Reads the contacts matching `query` ("" all) and shows them.
    void onFilterContacts(QString query);
    void setSearchString(QString searchString);

signals:
    void contactsLoadingStarted();
    void contactsLoadingSuccess();
    /// Declared for QML; never emitted.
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

private:
    friend class CQ::Shareton<ContactsController>;
    ContactsController();

    /// Starts `work` on the pool unless shut down; counted.
    void startTask(const char* what, std::function<void()> work);
    /// Runs `apply` on the GUI thread later (dropped with this object).
    void post(std::function<void()> apply);
    /// Reads all contacts ("") or a search on the pool; only the newest
    /// read's answer is applied.
    void read(const QString& query);
    void applyRead(std::uint64_t generation, const std::vector<CQ::ContactInfo>& records);
    /// A change of the rows while a read is out asks that read again.
    void noteListChange();
    void onKernelEvent(const CQ::Event& event);
    void applySaved(const std::vector<CQ::ContactInfo>& records);
    void applyRemoved(const std::vector<CQ::DocumentParticipant::ID>& participants);
    void applyAdded(const CQ::DocumentParticipant::ID& participantId, const QString& email,
                    const QString& firstName, const QString& lastName);
    /// contactAddingSuccess with a new child object of these fields (black,
    /// status 0, no annotations), deleted later.
    void announceAdded(const CQ::DocumentParticipant::ID& participantId, const QString& firstName,
                       const QString& lastName, const QString& email, const QString& company,
                       const QString& iconSource);

    ContactListModel m_list;
    QString m_searchString;
    std::unique_ptr<KernelEventRelay> m_relay;

    // Reads (GUI thread).
    std::uint64_t m_readGeneration = 0;
    QString m_readQuery;
    bool m_readOut = false;
    bool m_readAgain = false;

    std::uint64_t m_tasksStarted = 0;
    bool m_shutDown = false;
    // Last: waits for the tasks before the members above go.
    PoolTasks m_tasks;
};
