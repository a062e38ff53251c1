/*
 * Fills the two lists a signer is picked from, invites new signers and reports the picked row. A
 * load goes from loadContacts through a pool task to applyLoaded, whose contactsLoadSuccess makes
 * onContactsLoadSuccess rebuild the lists. An invitation goes from addNewParticipant through a
 * pool look-up to applyInviteLookup and onParticipantAdded. Both reports compare the document they
 * were started for with the current one before touching anything. setDocModel has to come first,
 * because loading and inviting do nothing without a participant manager.
 */
#include "Editor/Steps/ChooseSignerController.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/ParticipantRows.h"
#include "Models/SuggestionQuery.h"
#include "Services/PoolTasks.h"
#include "documents/DocumentParticipantManager.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "storage/SQLRequest.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QColor>
#include <QPointer>
#include <QtDebug>

namespace {

using ParticipantID = CQ::DocumentParticipant::ID;
using Self = QPointer<ChooseSignerController>;

// Pool: makes sure the local store holds every participant's card (the
// account service stores a card it hands out), so the GUI fill reads locally.
void storeParticipantCards(CQ::DocumentParticipantManager& manager)
{
    const std::int32_t count = manager.count();
    for (std::int32_t i = 0; i < count; ++i) {
        CQ::DocumentParticipant participant;
        // A position that can't be read is skipped, so the participants after it still get their
        // cards.
        if (manager.getParticipantInfoAt(i, participant) != CQ::Result::Ok)
            continue;
        CQ::ContactInfo card;
        // The service is asked only when the local read fails. Its result is ignored because a
        // participant without a card still gets a row, with empty texts.
        if (manager.getContactInfo(participant.id, card) != CQ::Result::Ok)
            (void)manager.getPublicInfo(participant.id, card);
    }
}

// Pool: the identity of the stored contact with that address, else of a new
// address-book contact made for it; none when the service refuses.
ParticipantID contactFor(const std::string& email)
{
    const auto contacts = CQ::Contacts::getInstance();
    const auto found = contacts->findContacts(CQ::SQLRequest<CQ::SelectContacts>::byEmails({email}));
    // A stored contact whose identifier is none can't be invited, so it counts as not found and a
    // new contact is saved instead.
    if (!found.empty() && !found.front().user.isNone())
        return found.front().user;
    return contacts->saveContact(CQ::ContactInfo({}, {}, {}, email, {}), false);
}

} // namespace

ChooseSignerController::ChooseSignerController(QObject* parent, QString annotationId)
    : QObject(parent)
    , m_annotationId(std::move(annotationId))
{
    qDebug(" --- qt --- ChooseSignerController::ChooseSignerController");
    qDebug() << " --- qt --- m_annotationID: " << m_annotationId;
    // Registered by name so that signals carrying the identifier can also be delivered through
    // queued connections.
    qRegisterMetaType<CQ::DocumentParticipant::ID>("CQ::DocumentParticipant::ID");
    // Sender and receiver are the same object, so the emission in applyLoaded runs the slot
    // directly and both lists are filled when it returns.
    connect(this, &ChooseSignerController::contactsLoadSuccess, this,
            &ChooseSignerController::onContactsLoadSuccess);
}

ChooseSignerController::~ChooseSignerController()
{
    qDebug("Destructor for ChooseSignerController was called");
}

void ChooseSignerController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    m_docModel = std::move(model);
    m_manager = ParticipantRows::managerOf(m_docModel.get());
    // Copied now, so that a load can hand the author to its pool task without the task reading the
    // model.
    m_author = m_docModel ? m_docModel->authorId() : ParticipantID();
    emit docModelChanged(m_docModel.get());
}

void ChooseSignerController::setAnnotationId(QString annotationId)
{
    m_annotationId = std::move(annotationId);
}

// Loading ---------------------------------------------------------------------

void ChooseSignerController::loadContacts()
{
    if (!m_manager)
        return;
    // Each load takes a new number. If loads 1 and 2 are both out, the report of 1 finds the
    // counter at 2 and is dropped, whichever finishes first.
    const std::uint64_t load = ++m_loadGeneration;
    ++m_loadsOut;
    emit contactsLoadingStarted();
    // The manager is held strongly and stays usable if the document is replaced during the task.
    // The model is held weakly, so the task neither prolongs its life nor destroys it on a pool
    // thread.
    StepTasks::run("signer choice load", [self = Self(this), load,
                                          model = std::weak_ptr<DocumentModel>(m_docModel),
                                          manager = m_manager, author = m_author] {
        std::vector<SuggestionRow> rows;
        // The cards come first: the fill on the GUI thread reads only the local store and would
        // show empty texts for a card not yet stored.
        guarded("Storing the participants' cards", [&] { storeParticipantCards(*manager); });
        guarded("The signer suggestions read",
                [&] { rows = SuggestionQuery::read(std::string(), author, *manager); });
        StepTasks::post(self, [load, model, rows = std::move(rows)](ChooseSignerController& c) mutable {
            c.applyLoaded(load, model, std::move(rows));
        });
    });
}

void ChooseSignerController::applyLoaded(std::uint64_t load, const std::weak_ptr<DocumentModel>& model,
                                         std::vector<SuggestionRow> suggestions)
{
    // Counted down before the tests below, so a dropped report also ends its share of loading().
    --m_loadsOut;
    // Overtaken by a later load, or made for a document no longer shown.
    if (load != m_loadGeneration || model.lock().get() != m_docModel.get())
        return;
    // Kept in a member because contactsLoadSuccess carries no arguments and the slot has to find
    // the rows somewhere.
    m_loadedSuggestions = std::move(suggestions);
    emit contactsLoadSuccess();
}

void ChooseSignerController::onContactsLoadSuccess()
{
    std::int64_t me = 0;
    (void)CQ::Session::getUserID(me);
    const auto account = CQ::TLAuthSession::userInfo();
    m_contacts.clear();
    // Appended first and "Anyone" second, which is what makes MeRow 0 and AnyoneRow 1 true; the
    // first signer therefore lands on row 2. The account's user name fills the e-mail column.
    m_contacts.appendContact(ParticipantID::fromUser(me), QStringLiteral("Me as a signer"), QString(),
                             QString::fromStdString(account.userName),
                             QString::fromStdString(account.company), QString(),
                             ParticipantRows::colorOf(CQ::DocumentParticipant::AuthorColor, false), 0, 0);
    m_contacts.appendContact(ParticipantID(), QStringLiteral("Anyone"), QString(),
                             QStringLiteral("Anyone can sign annotation"), QString(),
                             QStringLiteral("/Images/anon_user"), QColor(104, 104, 104, 255), 0, 0);
    if (m_manager) {
        const std::int32_t count = m_manager->count();
        for (std::int32_t i = 0; i < count; ++i) {
            CQ::DocumentParticipant participant;
            if (m_manager->getParticipantInfoAt(i, participant) == CQ::Result::Ok &&
                participant.role == CQ::DocumentParticipant::RoleSigner)
                appendParticipantRow(participant);
        }
    }
    // A working copy: invitations remove rows from it, while the loaded rows stay complete.
    m_suggestionRows = m_loadedSuggestions;
    m_suggestions.setSuggestions(m_suggestionRows);
    emit contactsLoadingFinished();
}

void ChooseSignerController::appendParticipantRow(const CQ::DocumentParticipant& participant)
{
    // The local store only: the load stored every card it could get.
    CQ::ContactInfo card;
    // The card is reset after a failed read, so nothing half-filled can reach the row. The colour
    // comes from the participant and doesn't depend on the card.
    if (m_manager->getContactInfo(participant.id, card) != CQ::Result::Ok)
        card = {};
    const auto texts = ParticipantRows::textsOf(card);
    m_contacts.appendContact(participant.id, texts.firstName, texts.lastName, texts.email, texts.company,
                             QString(), ParticipantRows::colorOf(participant.color, false), 0, 0);
}

// Choosing --------------------------------------------------------------------

void ChooseSignerController::chooseSigner(int index)
{
    qDebug(" --- qt --- ChooseSignerController::onChooseSigner(int contactId)");
    qDebug() << " --- qt --- m_annotationID: " << m_annotationId;
    if (index < 0 || index >= m_contacts.rowCount())
        return;
    // The identifier is copied out of the row and announced before the lists are emptied, so
    // handlers of the signal still find the rows in place. For "Anyone" it is the default
    // identifier.
    const ParticipantID chosen = m_contacts.contactAt(index)->participantId();
    emit signerChosenForAnnotation(chosen, m_annotationId);
    m_contacts.clear();
    m_suggestions.clearItems();
    m_suggestionRows.clear();
}

void ChooseSignerController::addSignerFromContacts(int index)
{
    qDebug("onAddSignerFromContacts with id %d", index);
    chooseSigner(index);
}

// Inviting --------------------------------------------------------------------

void ChooseSignerController::addNewParticipant(QString email)
{
    if (!m_manager)
        return;
    std::string address = email.toStdString();
    // Tested before a task is started, so this error is emitted within the call and inviting()
    // stays unchanged.
    if (address == CQ::TLAuthSession::userInfo().userName) {
        emit addParticipantError(QString::fromUtf8(OwnAddressError));
        return;
    }
    ++m_invitesOut;
    StepTasks::run("signer invite", [self = Self(this), model = std::weak_ptr<DocumentModel>(m_docModel),
                                     address = std::move(address), email = std::move(email)] {
        // Stays none unless the look-up delivers an identifier; applyInviteLookup turns none into
        // ContactRefusedError.
        ParticipantID id;
        guarded("Finding the invited contact", [&] { id = contactFor(address); });
        StepTasks::post(
            self, [model, id, email](ChooseSignerController& c) { c.applyInviteLookup(model, id, email); });
    });
}

void ChooseSignerController::applyInviteLookup(const std::weak_ptr<DocumentModel>& model,
                                               const CQ::DocumentParticipant::ID& userID,
                                               const QString& email)
{
    --m_invitesOut;
    // Without this test a person invited for one document would be added to the one opened since.
    // There is no generation number as for loads: two invitations out at once are independent and
    // both apply.
    if (model.lock().get() != m_docModel.get())
        return;
    if (userID.isNone()) {
        emit addParticipantError(QString::fromUtf8(ContactRefusedError));
        return;
    }
    onParticipantAdded(userID, email);
}

void ChooseSignerController::onParticipantAdded(CQ::DocumentParticipant::ID userID, QString email)
{
    // The value -1 marks failure and covers both a missing manager and a refused invitation, so
    // one error branch serves both.
    int row = -1;
    if (m_manager) {
        CQ::DocumentParticipant participant;
        participant.id = userID;
        participant.status = CQ::DocumentParticipant::StatusUnread;
        participant.role = CQ::DocumentParticipant::RoleSigner;
        participant.color = m_manager->generateColor();
        // Invited, so the change is recorded and reaches the server.
        if (m_manager->inviteParticipant(participant) == CQ::Result::Ok) {
            CQ::DocumentParticipant stored;
            // The row is built from the participant as the document now holds it; the local copy
            // is used only if it can't be read back.
            appendParticipantRow(
                m_manager->getParticipantInfo(userID, stored) == CQ::Result::Ok ? stored : participant);
            // The new row is the last one: with the two fixed rows and three signers already
            // listed, the count becomes 6 and the row is 5.
            row = m_contacts.rowCount() - 1;
        }
    }
    if (row < 0) {
        emit addParticipantError(QString::fromUtf8(DocumentRefusedError).arg(email));
        return;
    }
    // An invited person must not be suggested again. If no suggestion carries the identifier,
    // nothing is erased.
    m_suggestionRows.erase(std::remove_if(m_suggestionRows.begin(), m_suggestionRows.end(),
                                          [&](const SuggestionRow& r) { return r.suggestionId == userID; }),
                           m_suggestionRows.end());
    m_suggestions.setSuggestions(m_suggestionRows);
    emit addParticipantSuccess(row);
}
