/*
 * Keeps the signer and observer lists and the suggestions in step with one document's participant
 * manager, which holds the truth the rows only mirror. setDocModel() must come first, because it
 * supplies the manager; displayInitialState() then fills the lists. User actions change the
 * manager and then patch or refill the rows, while kernel events enter at onKernelEvent() and
 * patch the same rows. Slow lookups run as pool tasks on copied values and post back to the GUI
 * thread, where the suggestions generation and the binding count tell whether an answer still
 * applies.
 */
#include "Editor/Steps/ManageParticipantsController.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/ParticipantRows.h"
#include "Models/SuggestionQuery.h"
#include "Services/ConnectivityProbe.h"
#include "Services/KernelEventRelay.h"
#include "Services/PoolTasks.h"
#include "documents/DocumentParticipantManager.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "session/TLAuthSession.h"
#include "storage/SQLRequest.h"

#include <string>
#include <utility>

#include <QtDebug>

namespace {

using ParticipantID = CQ::DocumentParticipant::ID;
using Request = CQ::SQLRequest<CQ::SelectContacts>;
using Self = QPointer<ManageParticipantsController>;

// The stored contacts (address book or cached cards) with that e-mail.
std::vector<CQ::ContactInfo> contactsWithEmail(const std::string& email)
{
    // Looks in the local store only and may return several cards for one address;
    // addParticipantWithEmail() takes the first.
    return CQ::Contacts::getInstance()->findContacts(Request::byEmails({email}));
}

// A new address-book contact known by its e-mail only; none on refusal.
ParticipantID storeNewContact(const std::string& email)
{
    // Only the e-mail field is filled. Callers test the returned identity with isNone() to tell a
    // refusal from a stored contact.
    return CQ::Contacts::getInstance()->saveContact(CQ::ContactInfo({}, {}, {}, email, {}), false);
}

// Every row of the participant in `list` gone.
void dropRows(ContactListModel& list, const ParticipantID& participantId)
{
    // The search starts again after each removal because removing a row shifts the ones below it.
    // The loop ends when no row is found, so an identity that is not listed costs one search and
    // changes nothing.
    for (int row = list.indexOfContact(participantId); row >= 0; row = list.indexOfContact(participantId))
        list.removeContactAt(row);
}

} // namespace

// This list is what setDocModel() subscribes to, and each kind in it has a case in
// onKernelEvent(). A new kind needs both places: without the entry here the relay is never asked
// for it, without the case it falls to the default and is ignored.
const std::vector<int>& ManageParticipantsController::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
                                        CQ::EventKind::ParticipantRemoved, CQ::EventKind::SignOrderChanged,
                                        CQ::EventKind::ContactsSaved};
    return kinds;
}

ManageParticipantsController::ManageParticipantsController(QObject* parent)
    : QObject(parent)
{
    // Failures while creating a contact are raised as addContactFailed and passed on by
    // onAddContactError() as addContactError, so both the early check and the pool task in
    // addNewContact() end in the same signal.
    connect(this, &ManageParticipantsController::addContactFailed, this,
            &ManageParticipantsController::onAddContactError);
}

ManageParticipantsController::~ManageParticipantsController()
{
    qDebug("ManageParticipantsController destructor");
    // The relay's handler captures this, so it is removed while the lists and the manager it would
    // touch still exist.
    m_relay.reset();
}

// Binding ---------------------------------------------------------------------

void ManageParticipantsController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    // The old relay goes before the document is swapped; otherwise an event of the previous
    // document could be handled against the new manager.
    m_relay.reset();
    m_docModel = std::move(model);
    // addParticipantWithEmail() remembers this count when it starts. If it started at 2 and
    // another document makes it 3, the late answer no longer matches and nobody is invited.
    ++m_binding;
    // A suggestions read still out was made for the previous document: overtaken.
    ++m_suggestionsGeneration;
    m_suggestionsOut = false;
    // Manager and author are taken together from the new model, and a null model leaves no manager
    // and an empty identity. The methods that change or read participants test m_manager first.
    // The lists themselves are not touched here; displayInitialState() refills them.
    m_manager = ParticipantRows::managerOf(m_docModel.get());
    m_author = m_docModel ? m_docModel->authorId() : ParticipantID();
    if (m_docModel && m_docModel->document()) {
        m_relay = ParticipantRows::documentServerEvents(
            this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
            m_docModel->document()->getID(), "The participants step");
    }
    emit docModelChanged(m_docModel.get());
}

void ManageParticipantsController::setConnectivity(ConnectivityProbe* connectivity)
{
    // The pointer is held raw, so the probe must outlive its use here or be replaced by null. It
    // is read each time an e-mail is added.
    m_connectivity = connectivity;
}

bool ManageParticipantsController::listening() const
{
    return m_relay && m_relay->attached();
}

// Lists -----------------------------------------------------------------------

void ManageParticipantsController::displayInitialState()
{
    if (!m_docModel)
        return;
    fillParticipantLists();
}

void ManageParticipantsController::fillParticipantLists()
{
    // Both lists are rebuilt from nothing in the manager's order, so each row lands at its rank
    // within its role, the same place placeRow() would compute. Without a manager they stay empty.
    // An index the manager fails to read is skipped and the rest still load.
    m_signers.clear();
    m_observers.clear();
    if (m_manager) {
        const std::int32_t count = m_manager->count();
        for (std::int32_t i = 0; i < count; ++i) {
            CQ::DocumentParticipant participant;
            if (m_manager->getParticipantInfoAt(i, participant) == CQ::Result::Ok)
                appendParticipantRow(participant);
        }
    }
    // The empty query also replaces any search the user had typed, unlike the refreshes made for
    // kernel events.
    refreshSuggestions(QString());
    updateNextStepNecessity();
}

void ManageParticipantsController::appendParticipantRow(const CQ::DocumentParticipant& participant)
{
    // A participant whose role is neither signer nor observer gets no row, no card lookup and no
    // signal.
    ContactListModel* list = listOf(participant.role);
    if (!list)
        return;
    const CQ::ContactInfo card = CQ::Contacts::getInstance()->getContact(participant.id);
    ParticipantRows::Texts texts;
    if (card.user.isNone()) {
        // Not in the store: placeholders until the account service answers.
        texts = ParticipantRows::placeholderTexts();
        // The fetch is started before the row exists, but its answer is handled on this same
        // thread, so the row has been appended by the time onContactInfoLoaded() looks for it.
        loadContactInfo(participant.id);
    } else {
        texts = ParticipantRows::textsOf(card);
    }
    list->appendContact(participant.id, texts.firstName, texts.lastName, texts.email, texts.company,
                        QString(), ParticipantRows::colorOf(participant.color, true), 0, 0);
    emit needToCheckSend();
}

void ManageParticipantsController::loadContactInfo(const CQ::DocumentParticipant::ID& participantId)
{
    if (!m_manager)
        return;
    // The task holds its own shared reference to the manager, so binding another document or
    // destroying the controller during the fetch does not take the manager away from it.
    StepTasks::run("participant card", [self = Self(this), manager = m_manager, participantId] {
        CQ::ContactInfo card;
        // Starting from Failed means a call that never delivers a result counts as no answer. The
        // task then ends silently and the row keeps its placeholder texts.
        CQ::Result result = CQ::Result::Failed;
        guarded("Fetching a participant's card",
                [&] { result = manager->getPublicInfo(participantId, card); });
        if (result != CQ::Result::Ok)
            return;
        StepTasks::post(self, [participantId, card](ManageParticipantsController& c) {
            c.onContactInfoLoaded(participantId, card);
        });
    });
}

void ManageParticipantsController::onContactInfoLoaded(const CQ::DocumentParticipant::ID& participantId,
                                                       const CQ::ContactInfo& card)
{
    if (!m_manager)
        return;
    // The participant is read again because the fetch took time: it may have been removed, changed
    // role, or belong to a document no longer bound. The list is chosen from the current role, and
    // a card whose row has gone is dropped rather than added back.
    CQ::DocumentParticipant participant;
    if (m_manager->getParticipantInfo(participantId, participant) != CQ::Result::Ok)
        return;
    ContactListModel* list = listOf(participant.role);
    if (!list || list->indexOfContact(participantId) < 0)
        return;
    const auto texts = ParticipantRows::textsOf(card);
    list->replaceContact(participantId, texts.firstName, texts.lastName, texts.email, texts.company,
                         QString(), ParticipantRows::colorOf(participant.color, true), participant.status, 0);
}

void ManageParticipantsController::placeRow(const CQ::DocumentParticipant& participant,
                                            const QString& firstName, const QString& lastName,
                                            const QString& email, const QString& company, const QColor& color,
                                            int status)
{
    // Requires a manager; the callers have checked it. The row is first dropped from every list
    // that is not the participant's own, so a signer turned observer disappears from the signers
    // before appearing among the observers. With an unlisted role there is no own list, both are
    // cleared of the identity and nothing is added.
    ContactListModel* own = listOf(participant.role);
    for (ContactListModel* list : {&m_signers, &m_observers}) {
        if (list != own)
            dropRows(*list, participant.id);
    }
    if (!own)
        return;
    // The row's place: the participant's rank among its role in the kernel's list.
    int wanted = 0;
    // The manager keeps both roles in one sequence, while each list shows one role, so the
    // position has to be converted. For signer, observer, signer, the last one has position 2; the
    // loop counts the first signer, skips the observer, and wanted becomes 1, the second row of
    // the signers list.
    const std::int32_t position = m_manager->indexOf(participant.id);
    for (std::int32_t i = 0; i < position; ++i) {
        CQ::DocumentParticipant before;
        if (m_manager->getParticipantInfoAt(i, before) == CQ::Result::Ok && before.role == participant.role)
            ++wanted;
    }
    const int row = own->indexOfContact(participant.id);
    if (row >= 0) {
        // Replacing first and moving afterwards keeps one row per identity. This matters because a
        // local invitation and the kernel event for it can both arrive here for the same
        // participant, in either order.
        own->replaceContact(participant.id, firstName, lastName, email, company, QString(), color, status, 0);
        if (row != wanted)
            own->move(row, wanted);
        return;
    }
    own->appendContact(participant.id, firstName, lastName, email, company, QString(), color, status, 0);
    // The new row is at the end, so its index is the row count less one; the move then brings it
    // to its rank.
    own->move(own->rowCount() - 1, wanted);
}

void ManageParticipantsController::removeParticipantRow(const CQ::DocumentParticipant::ID& participantId)
{
    // Both lists are searched because the caller has only an identity, not the role the
    // participant had.
    for (ContactListModel* list : {&m_signers, &m_observers})
        dropRows(*list, participantId);
}

CQ::DocumentParticipant::ID ManageParticipantsController::participantIdAt(int row, int role) const
{
    // The role here is the interface's value (signerRole() or observerRole()), not the kernel's.
    // Anything other than signerRole() reads the observers.
    const ContactListModel& list = role == signerRole() ? m_signers : m_observers;
    const auto contact = list.contactAt(row);
    // A row without a contact gives an empty identity, which callers hand on to the manager and
    // rely on its result to stop.
    return contact ? contact->participantId() : CQ::DocumentParticipant::ID();
}

ContactListModel* ManageParticipantsController::listOf(int kernelRole)
{
    // Takes the kernel's role values, not signerRole() and observerRole(). Passing the interface's
    // 0 or 1 would match neither kernel role and give null.
    if (kernelRole == CQ::DocumentParticipant::RoleSigner)
        return &m_signers;
    if (kernelRole == CQ::DocumentParticipant::RoleObserver)
        return &m_observers;
    return nullptr;
}

void ManageParticipantsController::updateNextStepNecessity()
{
    // Only signers count: a document with observers alone does not enable the next step. Whatever
    // adds or removes signer rows has to call this afterwards, as the flag is not derived on
    // reading.
    setNextStepNecessity(m_signers.rowCount() > 0);
}

// Suggestions -----------------------------------------------------------------

void ManageParticipantsController::searchContact(QString query)
{
    qDebug("search contacts for query %s", qUtf8Printable(query));
    refreshSuggestions(query);
}

void ManageParticipantsController::refreshSuggestions(const QString& query, AfterRefresh then)
{
    // Remembered even when no read can start, because participant removals and contact events
    // repeat the last query from here.
    m_suggestionQuery = query;
    if (!m_manager) {
        // Without a document there is nobody to invite, so the suggestions are emptied and the
        // callback runs at once, before this method returns.
        m_suggestions.setSuggestions({});
        if (then)
            then();
        return;
    }
    // Each read takes the next number, and only the answer carrying the latest one is shown. If
    // typing "an" starts read 5 and "ann" starts read 6, a late answer from 5 is dropped whatever
    // the order of arrival.
    const std::uint64_t generation = ++m_suggestionsGeneration;
    m_suggestionsOut = true;
    // Everything the task needs is copied in, since m_suggestionQuery, m_author and m_manager may
    // change on the GUI thread while it runs.
    StepTasks::run("suggestions", [self = Self(this), generation, query = query.toStdString(),
                                   author = m_author, manager = m_manager, then = std::move(then)] {
        std::vector<SuggestionRow> rows;
        const bool read =
            guarded("The suggestions read", [&] { rows = SuggestionQuery::read(query, author, *manager); });
        StepTasks::post(self, [generation, read, rows, then](ManageParticipantsController& c) {
            if (read)
                c.applySuggestions(generation, rows);
            else if (generation == c.m_suggestionsGeneration)
                c.m_suggestionsOut = false; // the rows shown stay
            // Also for an overtaken read: whoever waits hears back, from the rows shown now.
            if (then)
                then();
        });
    });
}

void ManageParticipantsController::applySuggestions(std::uint64_t generation,
                                                    const std::vector<SuggestionRow>& rows)
{
    // An overtaken answer leaves m_suggestionsOut set, because the newer read is still out and
    // will clear it.
    if (generation != m_suggestionsGeneration)
        return;
    m_suggestionsOut = false;
    m_suggestions.setSuggestions(rows);
}

// Adding ----------------------------------------------------------------------

void ManageParticipantsController::addParticipant(const CQ::DocumentParticipant::ID& contactId, int role)
{
    qDebug("add participant start");
    if (!m_manager)
        return;
    CQ::DocumentParticipant participant;
    participant.id = contactId;
    participant.status = CQ::DocumentParticipant::StatusUnread;
    // The interface's role is converted for the manager, while the success signal below carries
    // the interface's value back unchanged.
    participant.role = ParticipantRows::kernelRole(role);
    participant.color = m_manager->generateColor();
    // The manager decides whether the invitation is allowed, and no row is shown before it agrees,
    // so a refusal leaves nothing to undo.
    const CQ::Result result = m_manager->inviteParticipant(participant);
    if (result != CQ::Result::Ok) {
        qDebug() << "add participant error" << static_cast<int>(result);
        return;
    }
    qDebug("add participant success");
    showAddedParticipant(contactId);
    refreshSuggestions(QString());
    emit addParticipantSuccess(role);
}

void ManageParticipantsController::showAddedParticipant(const CQ::DocumentParticipant::ID& participantId)
{
    // The participant is read back rather than reusing the values sent, so the row shows the role,
    // colour and status the manager now holds. If it is no longer there, no row is made.
    CQ::DocumentParticipant participant;
    if (m_manager->getParticipantInfo(participantId, participant) != CQ::Result::Ok)
        return;
    CQ::ContactInfo card;
    const bool known = m_manager->getContactInfo(participantId, card) == CQ::Result::Ok;
    // An unknown card gives a row with default texts; a later ContactsSaved event carrying the
    // card fills them in through applyContactEvent().
    const auto texts = known ? ParticipantRows::textsOf(card) : ParticipantRows::Texts();
    placeRow(participant, texts.firstName, texts.lastName, texts.email, texts.company,
             ParticipantRows::colorOf(participant.color, false), participant.status);
    updateNextStepNecessity();
    emit needToCheckSend();
}

void ManageParticipantsController::addParticipantWithEmail(QString email, int role)
{
    if (!m_manager || email.isEmpty())
        return;
    // The probe belongs to the GUI thread: asked here, its answer travels.
    const bool online = m_connectivity && m_connectivity->isConnectedToInternet();
    // The outcome depends on what the lookup found. A stored contact is invited even offline; an
    // unknown address is stored and invited when online, and only logged when offline. A lookup or
    // a store that fails ends in addParticipantError.
    StepTasks::run("participant by e-mail", [self = Self(this), binding = m_binding,
                                             email = email.toStdString(), role, online] {
        std::vector<CQ::ContactInfo> found;
        ParticipantID added;
        const bool ran = guarded("Adding a participant by e-mail", [&] {
            found = contactsWithEmail(email);
            if (found.empty() && online)
                added = storeNewContact(email);
        });
        if (ran && !found.empty()) {
            qDebug("found user with email %s", email.c_str());
            StepTasks::post(self, [binding, id = found.front().user, role](ManageParticipantsController& c) {
                // Another document bound meanwhile: the invitation was for the previous one.
                if (binding == c.m_binding)
                    c.addParticipant(id, role);
            });
            return;
        }
        // Tested before the stored identity, because offline nothing was stored and the empty
        // identity would otherwise be reported as an error. A lookup that did not complete skips
        // this branch and is reported even when offline.
        if (ran && !online) {
            qDebug("No internet connection for adding new participants");
            return;
        }
        if (ran && !added.isNone()) {
            StepTasks::post(self, [binding, added, role](ManageParticipantsController& c) {
                // The suggestions are refreshed whichever document is bound, as the contact is now
                // in the store; only the invitation depends on the binding.
                c.refreshSuggestions(QString());
                if (binding == c.m_binding)
                    c.addParticipant(added, role);
            });
            return;
        }
        qDebug("add participant error %s", email.c_str());
        StepTasks::post(self, [role](ManageParticipantsController& c) {
            emit c.addParticipantError(role, QStringLiteral("Error while adding contact"));
        });
    });
}

void ManageParticipantsController::addSelectedParticipants(int role)
{
    // The identities are copied first, because each successful invitation starts a refresh that
    // will replace the suggestion rows. With three invited, three reads start and only the last
    // one's answer is applied.
    const auto ids = m_suggestions.selectedIds();
    if (ids.empty())
        return;
    for (const auto& id : ids)
        addParticipant(id, role);
    m_suggestions.deselectAll();
}

void ManageParticipantsController::addNewContact(QString email)
{
    const std::string address = email.toStdString();
    // Checked before any task starts, so the user's own address never reaches the store. The
    // comparison is exact, including upper and lower case.
    if (CQ::TLAuthSession::userInfo().userName == address) {
        emit addContactFailed(QStringLiteral("You can't add yourself as contact!"));
        return;
    }
    StepTasks::run("new contact", [self = Self(this), address, email] {
        QString error;
        ParticipantID added;
        const bool ran = guarded("Adding a contact", [&] {
            // Only the address book counts: a card cached by a lookup is no contact yet.
            const auto contacts = CQ::Contacts::getInstance();
            if (!contacts->findContacts(Request::byAccountStatus(Request::byEmails({address}), 0)).empty()) {
                error = QStringLiteral("Contact %1 already exists!").arg(email);
                return;
            }
            added = storeNewContact(address);
        });
        // The general text is used only when no error is set yet. A duplicate also leaves the
        // identity empty, and without the first test its more precise message would be
        // overwritten.
        if (error.isEmpty() && (!ran || added.isNone()))
            error = QStringLiteral("Error while adding contact");
        if (!error.isEmpty()) {
            StepTasks::post(self,
                            [error](ManageParticipantsController& c) { emit c.addContactFailed(error); });
            return;
        }
        StepTasks::post(self, [added](ManageParticipantsController& c) { c.onAddContactSuccess(added); });
    });
}

void ManageParticipantsController::onAddContactSuccess(const CQ::DocumentParticipant::ID& contactId)
{
    // The new contact's row is known only after the suggestions have been read again, so the
    // signal waits for that. The empty query lifts any search that could hide the contact.
    // Capturing this is sound because the callback runs either directly inside
    // refreshSuggestions() or from a report delivered to a live controller.
    refreshSuggestions(QString(), [this, contactId] {
        emit addContactFinished(m_suggestions.indexOfSuggestion(contactId));
    });
}

void ManageParticipantsController::onAddContactError(QString error_msg)
{
    emit addContactError(error_msg);
}

// Removing, roles, order ------------------------------------------------------

void ManageParticipantsController::removeParticipant(int index, int role)
{
    if (!m_manager)
        return;
    // The identity is taken before the deletion and used for the row afterwards, since an index
    // could point at another participant once rows have moved.
    const ParticipantID id = participantIdAt(index, role);
    const CQ::Result result = m_manager->deleteParticipant(id);
    qDebug() << "remove participant" << index << role << "result" << static_cast<int>(result);
    // The row goes only after the manager has agreed; on a refusal the lists stay as they are.
    if (result == CQ::Result::Ok) {
        removeParticipantRow(id);
        updateNextStepNecessity();
        emit needToCheckSend();
    }
    refreshSuggestions(QString());
}

void ManageParticipantsController::onParticipantRoleChanged(int contactId, int role)
{
    if (!m_manager)
        return;
    // `role` is the list dropped on; the row belongs to the other one.
    const int source = role == observerRole() ? signerRole() : observerRole();
    CQ::DocumentParticipant participant;
    if (m_manager->getParticipantInfo(participantIdAt(contactId, source), participant) != CQ::Result::Ok)
        return;
    // Only the role is altered in the record just read, so its status and colour go back to the
    // manager as they were.
    participant.role =
        role == observerRole() ? CQ::DocumentParticipant::RoleObserver : CQ::DocumentParticipant::RoleSigner;
    const CQ::Result result = m_manager->changeParticipant(participant);
    if (result != CQ::Result::Ok)
        qDebug() << "change participant role error" << static_cast<int>(result);
    // Refilled after a refusal too, so that the lists show the manager's roles and not the
    // attempted change.
    fillParticipantLists();
}

void ManageParticipantsController::onParticipantPositionChanged(int from, int to)
{
    if (from == -1 || !m_manager)
        return;
    // The indexes go to the manager unchanged, and the refill then shows the order it settled on,
    // whether or not it accepted the move.
    const CQ::Result result = m_manager->moveParticipant(from, to);
    if (result != CQ::Result::Ok)
        qDebug() << "move participant error" << static_cast<int>(result);
    fillParticipantLists();
}

void ManageParticipantsController::changeSignOrder(bool enabled)
{
    // Emits nothing here: hasSignOrderChanged comes from onKernelEvent() when the SignOrderChanged
    // event arrives.
    if (m_docModel)
        m_docModel->setHasOrder(enabled);
}

// Kernel events ---------------------------------------------------------------

void ManageParticipantsController::onKernelEvent(const CQ::Event& event)
{
    const int kind = event.info().eventType;
    qDebug() << "handleEvent:" << kind;
    // The handlers below use m_manager without testing it, so this check covers them as well.
    if (!m_docModel || !m_manager)
        return;
    switch (kind) {
    case CQ::EventKind::ParticipantInvited:
    case CQ::EventKind::ParticipantChanged:
    case CQ::EventKind::ParticipantRemoved:
        // The kind alone does not prove the event's class; an event of another type carrying this
        // number is ignored.
        if (const auto* participantEvent = dynamic_cast<const CQ::DocumentParticipantEvent*>(&event))
            applyParticipantEvent(kind, participantEvent->participantID());
        break;
    case CQ::EventKind::SignOrderChanged:
        // The value is asked of the manager rather than read from the event, so listeners get the
        // order setting as it stands now.
        emit hasSignOrderChanged(m_manager->hasSignOrder());
        break;
    case CQ::EventKind::ContactsSaved:
        if (const auto* contactEvent = dynamic_cast<const CQ::ContactEvent*>(&event))
            applyContactEvent(contactEvent->contacts());
        break;
    default:
        break;
    }
}

void ManageParticipantsController::applyParticipantEvent(int kind,
                                                         const CQ::DocumentParticipant::ID& participantId)
{
    // A removal needs only the identity, as the manager may no longer know the participant. Other
    // kinds read the participant again, and placeRow() then covers a new row, a changed role and a
    // changed position alike.
    if (kind == CQ::EventKind::ParticipantRemoved) {
        removeParticipantRow(participantId);
        // The user's search, if any, stays.
        refreshSuggestions(m_suggestionQuery);
    } else {
        CQ::DocumentParticipant participant;
        if (m_manager->getParticipantInfo(participantId, participant) == CQ::Result::Ok) {
            const CQ::ContactInfo card = CQ::Contacts::getInstance()->getContact(participantId);
            const auto texts = card.user.isNone() ? ParticipantRows::Texts() : ParticipantRows::textsOf(card);
            placeRow(participant, texts.firstName, texts.lastName, texts.email, texts.company,
                     ParticipantRows::colorOf(participant.color, false), 0);
        }
    }
    updateNextStepNecessity();
    emit needToCheckSend();
}

void ManageParticipantsController::applyContactEvent(const std::vector<CQ::ContactInfo>& contacts)
{
    // Cards of people who are not participants, or have no row, are passed over: saving a contact
    // never adds a row. The suggestions are read again once after the loop, however many cards the
    // event carried.
    for (const auto& card : contacts) {
        CQ::DocumentParticipant participant;
        if (m_manager->getParticipantInfo(card.user, participant) != CQ::Result::Ok)
            continue;
        ContactListModel* list = listOf(participant.role);
        if (!list || list->indexOfContact(card.user) < 0)
            continue;
        const auto texts = ParticipantRows::textsOf(card);
        list->replaceContact(card.user, texts.firstName, texts.lastName, texts.email, texts.company,
                             QString(), ParticipantRows::colorOf(participant.color, false), 0, 0);
    }
    refreshSuggestions(m_suggestionQuery); // the user's search, if any, stays
}

// Plain properties ------------------------------------------------------------

void ManageParticipantsController::setMainView(QObject* mainView)
{
    if (mainView == m_mainView)
        return;
    // Held through a QPointer, so it becomes null by itself if the view is destroyed first.
    m_mainView = mainView;
    emit mainViewChanged(mainView);
}

void ManageParticipantsController::setNextStepNecessity(bool isNeeded)
{
    // Repeated values stop here, so adding a second signer emits nothing; only the change between
    // no signers and some does. A value set from outside lasts until the next
    // updateNextStepNecessity().
    if (isNeeded == m_nextStepNecessity)
        return;
    qDebug("nextStepNecessityChanged on %d", isNeeded);
    m_nextStepNecessity = isNeeded;
    emit nextStepNecessityChanged(isNeeded);
}
