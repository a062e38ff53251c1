/*
 * Shows an address book as a list and carries out searches, adds, edits and deletes on it. Work
 * that reaches the store or the service runs in tasks through startTask(); the results return
 * through post(), so m_list is changed on the GUI thread. Adds and removals, the user's own and
 * the server's, go through signals that the constructor connects to this object's slots, and those
 * update the list. Reads are numbered by m_readGeneration, and a change that lands during a read
 * makes it run once more.
 */
#include "Lists/ContactsController.h"

#include "Models/ContactModel.h"
#include "Services/KernelEventRelay.h"
#include "Services/ListRelay.h"
#include "Services/PoolTasks.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "session/TLAuthSession.h"
#include "storage/SQLRequest.h"
#include "sync/RemoteEventer.h"

#include <string>
#include <utility>

#include <QColor>
#include <QMetaObject>
#include <QtDebug>

namespace {

using Request = CQ::SQLRequest<CQ::SelectContacts>;
using ParticipantID = CQ::DocumentParticipant::ID;

// Address-book rows only (no cards cached by user lookups), as getContacts
// lists them, so that every text searches the same book.
Request addressBook(const Request& request)
{
    return Request::byAccountStatus(request, 0);
}

// First name, last name or e-mail containing `text`, in any letter case,
// with the text's pattern characters taken literally.
Request searchRequest(const std::string& text)
{
    return addressBook(Request::bySearchText(text, false, false, 7));
}

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

const std::vector<int>& ContactsController::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::ContactsRemoved, CQ::EventKind::ContactsSaved};
    return kinds;
}

ContactsController::ContactsController()
{
    // Every emit happens on the GUI thread, so these run at once.
    connect(this, &ContactsController::contactsLoadingSuccess, this, &ContactsController::onContactsLoaded);
    connect(this, &ContactsController::contactAddingSuccess, this, &ContactsController::onAddedContact);
    connect(this, &ContactsController::deleteContactSuccess, this, &ContactsController::onDeleteContact);
    connect(this, &ContactsController::searchStringChanged, this, &ContactsController::onFilterContacts);
    // Own deletions and the server's end in the same slot, so a row is taken out in one place.
    connect(this, &ContactsController::deleteContactBySync, this, &ContactsController::onDeleteContact);
}

ContactsController::~ContactsController()
{
    shutdown();
}

void ContactsController::clearContacts()
{
    // A read still out would fill the list again after the logout.
    ++m_readGeneration;
    // applyRead() returns early for an outdated read and does not touch the flags, so they are
    // reset here.
    m_readOut = false;
    m_readAgain = false;
    m_list.clear();
}

void ContactsController::shutdown()
{
    // Set first, so startTask() turns new work away. Then the relay goes, and the wait lets
    // running tasks, which use this object, end before it is destroyed.
    m_shutDown = true;
    m_relay.reset();
    m_tasks.waitForAll();
}

void ContactsController::waitForTasks()
{
    m_tasks.waitForAll();
}

bool ContactsController::listening() const
{
    return m_relay && m_relay->attached();
}

// Screen lifecycle ------------------------------------------------------------

void ContactsController::showContactsList()
{
    // Either branch at the end starts exactly one read: clearing a kept text emits
    // searchStringChanged(), which reaches read() through onFilterContacts(), and without a text
    // read() is called directly.
    qDebug("ContactsController::showContactsList");
    if (m_shutDown)
        return;
    // Listening before the read: an event during the read asks it again.
    listenAgain(
        m_relay, this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
        "The contacts list cannot follow the server's events",
        [](KernelEventRelay& relay) { (void)relay.attach(CQ::RemoteEventer::getInstance()); });
    // The menu clears its field on every screen change; a text kept from
    // the last visit would hide rows and swallow the same text typed again.
    if (!m_searchString.isEmpty())
        setSearchString(QString());
    else
        read(QString());
}

void ContactsController::onClosedContactsScreen()
{
    qDebug("ContactsController::onClosedContactsScreen");
    // Only the events stop; tasks already started still post their results.
    if (m_relay)
        m_relay->detach();
}

void ContactsController::openAddContactDialog()
{
    emit addContactSelected();
}

// Reads -------------------------------------------------------------------------

void ContactsController::onContactsLoaded()
{
    read(QString());
}

void ContactsController::onFilterContacts(QString query)
{
    qDebug("search contacts for query %s", qUtf8Printable(query));
    read(query);
}

void ContactsController::setSearchString(QString searchString)
{
    if (searchString == m_searchString)
        return;
    m_searchString = std::move(searchString);
    emit searchStringChanged(m_searchString);
}

void ContactsController::read(const QString& query)
{
    // From here on every earlier read is outdated, wherever it stands: with reads 4 and 5 both
    // out, only the answer to 5 reaches the list.
    const std::uint64_t generation = ++m_readGeneration;
    m_readQuery = query;
    // The new read starts after all changes noted so far, so it has no need to run twice for them.
    m_readAgain = false;
    // After shutdown startTask() drops the work, so no read would come back to clear this.
    m_readOut = !m_shutDown;
    startTask("contacts read", [this, generation, search = query.toStdString()] {
        std::vector<CQ::ContactInfo> records;
        const bool read = guarded("The contacts read", [&] {
            records = search.empty() ? ContactListModel::readFromKernel()
                                     : CQ::Contacts::getInstance()->findContacts(searchRequest(search));
        });
        if (read) {
            post([this, generation, records] { applyRead(generation, records); });
            return;
        }
        // The rows shown stay.
        post([this, generation] {
            // A failed read that a newer one has overtaken must leave the newer one's flags alone.
            if (generation == m_readGeneration)
                m_readOut = m_readAgain = false;
        });
    });
}

void ContactsController::applyRead(std::uint64_t generation, const std::vector<CQ::ContactInfo>& records)
{
    // Only the newest read counts: it is still on its way.
    if (generation != m_readGeneration)
        return;
    m_readOut = false;
    m_list.setContacts(records);
    // These records may predate a change that arrived during the read. Say a contact is saved
    // while read 4 is out: its answer may lack the contact and is shown, then read 5 asks the same
    // query again.
    if (m_readAgain)
        read(m_readQuery);
}

void ContactsController::noteListChange()
{
    if (m_readOut)
        m_readAgain = true;
}

void ContactsController::updateContacts()
{
    qDebug("ContactsController::updateContacts");
    if (m_shutDown)
        return;
    emit contactsLoadingStarted();
    // The task ends in contactsLoadingSuccess(), whose slot starts the read that fills the list;
    // the refresh itself changes no rows.
    startTask("contacts refresh", [this] {
        bool refreshed = false;
        guarded("The contacts refresh", [&] { refreshed = CQ::Contacts::getInstance()->updateContacts(); });
        if (!refreshed)
            qDebug("The contacts could not be refreshed from the service");
        // Also after a failure: the list shows what the store has.
        post([this] { emit contactsLoadingSuccess(); });
    });
}

// Add, edit, delete -----------------------------------------------------------

void ContactsController::addContact(QString email, QString firstName, QString lastName)
{
    qDebug("ContactsController::addContact");
    startTask("contact add", [this, email = email.toStdString(), first = firstName.toStdString(),
                              last = lastName.toStdString()] {
        QString error;
        ParticipantID added;
        // The checks run in order and the first that fails sets the text; a return only leaves
        // this lambda. An empty error at the end means the contact was saved.
        const bool ran = guarded("Adding a contact", [&] {
            const auto contacts = CQ::Contacts::getInstance();
            // Only address-book rows count as duplicates: a card merely cached by a user lookup
            // does not stop the add.
            if (!contacts->findContacts(addressBook(Request::byEmails({email}))).empty()) {
                error = QStringLiteral("Contact with this email is already in the list!");
                return;
            }
            // Byte for byte: the same address in another letter case is
            // left to the service.
            if (CQ::TLAuthSession::userInfo().userName == email) {
                error = QStringLiteral("You can't add yourself as contact!");
                return;
            }
            added = contacts->saveContact(CQ::ContactInfo(ParticipantID(), 0, first, last, {}, email, {}, 0),
                                          false);
            if (added == CQ::DocumentParticipant::noParticipant())
                error = QStringLiteral("Failed to add contact! Incorrect e-mail.");
        });
        // When the guarded work broke off, no text was set, and the empty error would read as
        // success.
        if (!ran)
            error = QStringLiteral("Failed to add contact! Incorrect e-mail.");
        if (!error.isEmpty()) {
            post([this, error] { emit contactAddingError(error); });
            return;
        }
        post([this, added, email = text(email), first = text(first), last = text(last)] {
            applyAdded(added, email, first, last);
        });
    });
}

void ContactsController::applyAdded(const CQ::DocumentParticipant::ID& participantId, const QString& email,
                                    const QString& firstName, const QString& lastName)
{
    // Noted before the list changes: a read begun before the save could otherwise replace the list
    // without the new contact.
    noteListChange();
    announceAdded(participantId, firstName, lastName, email, QString(), QString());
}

void ContactsController::announceAdded(const CQ::DocumentParticipant::ID& participantId,
                                       const QString& firstName, const QString& lastName,
                                       const QString& email, const QString& company,
                                       const QString& iconSource)
{
    // A carrier for the signal only: the list takes a copy in onAddedContact(), which has run when
    // the emit returns. deleteLater() then frees it from the event loop, so receivers must not
    // keep the pointer.
    auto* contact = new ContactModel(participantId, firstName, lastName, email, company, iconSource,
                                     QColor(Qt::black), 0, 0, this);
    emit contactAddingSuccess(contact);
    contact->deleteLater();
}

void ContactsController::onAddedContact(ContactModel* contact)
{
    qDebug("ContactsController::onAddedContact()");
    if (!contact)
        return;
    // A push and the own success may both announce one contact.
    if (m_list.indexOfContact(contact->participantId()) >= 0) {
        m_list.updateContact(contact->participantId(), contact->firstName(), contact->lastName(),
                             contact->company());
        return;
    }
    // Reached only by contacts not yet listed, so an identifier gets one row however often it is
    // announced.
    m_list.appendContactCopy(*contact);
}

void ContactsController::editContact(int index, QString newFirstName, QString newLastName,
                                     QString newCompanyName)
{
    const auto row = m_list.contactAt(index);
    if (!row)
        return;
    // The identifier goes with the task, not the index, since rows may move before the answer. The
    // e-mail is the row's own: an edit changes names and company only.
    startTask("contact edit", [this, id = row->participantId(), email = row->email().toStdString(),
                               first = newFirstName.toStdString(), last = newLastName.toStdString(),
                               company = newCompanyName.toStdString()] {
        bool edited = false;
        guarded("Editing a contact", [&] {
            edited = CQ::Contacts::getInstance()->editContact(
                id, CQ::ContactInfo(ParticipantID(), 0, first, last, company, email, {}, 0));
        });
        post([this, id, edited] {
            if (!edited) {
                emit contactEditingError(QStringLiteral("Failed to edit contact!"));
                return;
            }
            // Where the row is now; gone meanwhile: nothing to show.
            const int now = m_list.indexOfContact(id);
            if (now >= 0)
                emit updateContact(now);
        });
    });
}

void ContactsController::deleteContact(int index)
{
    const auto row = m_list.contactAt(index);
    if (!row)
        return;
    startTask("contact delete", [this, id = row->participantId()] {
        bool deleted = false;
        guarded("Deleting a contact", [&] { deleted = CQ::Contacts::getInstance()->deleteContacts({id}); });
        post([this, id, deleted] {
            if (!deleted) {
                emit deleteContactError(QStringLiteral("Failed to delete contact"));
                return;
            }
            // The row of the contact now, not the one it had at the start.
            const int now = m_list.indexOfContact(id);
            // A server event may have removed the row already; then neither signal is emitted.
            if (now < 0)
                return;
            noteListChange();
            emit deleteContactSuccess(now);
        });
    });
}

void ContactsController::onDeleteContact(int index)
{
    qDebug("onDeleteContact at index %d", index);
    if (m_list.removeContactAt(index))
        emit deleteContactModelSuccess(index);
}

// Server events (GUI thread, copies) ----------------------------------------

void ContactsController::onKernelEvent(const CQ::Event& event)
{
    const int kind = event.info().eventType;
    qDebug() << "Handle event by Contacts Controller" << kind;
    // The contacts and participants are read through this type, so an event of another type is
    // dropped.
    const auto* contactEvent = dynamic_cast<const CQ::ContactEvent*>(&event);
    if (!contactEvent)
        return;
    if (kind == CQ::EventKind::ContactsSaved)
        applySaved(contactEvent->contacts());
    else if (kind == CQ::EventKind::ContactsRemoved)
        applyRemoved(contactEvent->participants());
}

void ContactsController::applySaved(const std::vector<CQ::ContactInfo>& records)
{
    noteListChange();
    for (const CQ::ContactInfo& record : records) {
        const QString first = text(record.firstName);
        const QString last = text(record.lastName);
        const QString company = text(record.company);
        // Looked up for each record, since announceAdded() appends before it returns: a user named
        // twice in one event gets a row from the first record and an update from the second.
        const int row = m_list.indexOfContact(record.user);
        if (row < 0) {
            announceAdded(record.user, first, last, text(record.email), company, text(record.avatarURL));
            continue;
        }
        // The row keeps its e-mail and colour.
        m_list.updateContact(record.user, first, last, company);
        emit contactEditingSuccess(row, first, last, company);
    }
}

void ContactsController::applyRemoved(const std::vector<CQ::DocumentParticipant::ID>& participants)
{
    noteListChange();
    for (const ParticipantID& id : participants) {
        // Looked up after the previous removal moved the rows below it.
        const int row = m_list.indexOfContact(id);
        // With contacts at rows 2 and 5, removing the first moves the second to row 4, which is
        // what the lookup finds. Someone not in the list is passed over.
        if (row >= 0)
            emit deleteContactBySync(row);
    }
}

// Tasks -------------------------------------------------------------------------

void ContactsController::startTask(const char* what, std::function<void()> work)
{
    // Dropped without a signal: after shutdown() a call such as addContact() ends with neither
    // success nor error.
    if (m_shutDown)
        return;
    ++m_tasksStarted;
    m_tasks.run(what, std::move(work));
}

void ContactsController::post(std::function<void()> apply)
{
    // Queued to this object's thread, in posting order; Qt discards calls still queued when the
    // object is destroyed.
    QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}
