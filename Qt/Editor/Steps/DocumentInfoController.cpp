/*
 * Keeps the author's card, the signer and observer lists and the "waiting for" text of one
 * document, and sends reminders to signers. displayInitialState shows what the local store holds,
 * while fillData fetches missing cards on the pool and then emits dataLoaded, which rebuilds the
 * lists. Pool reports return to the GUI thread, where generation numbers drop outdated cards and
 * fills. Saved contacts arriving as kernel events update existing rows in place. The document must
 * be set before displayInitialState, since each loading step returns early without a participant
 * manager.
 */
#include "Editor/Steps/DocumentInfoController.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/DocumentModel.h"
#include "Services/KernelEventRelay.h"
#include "Services/PoolTasks.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "records/KernelEvents.h"

#include <utility>

#include <QDebug>
#include <QPointer>
#include <QStringList>

namespace {

// Asked for afresh by each operation instead of being kept in a member, so it follows setDocModel
// without further bookkeeping.
std::shared_ptr<CQ::DocumentParticipantManager> managerOf(const std::shared_ptr<DocumentModel>& model)
{
    return ParticipantRows::managerOf(model.get());
}

} // namespace

const std::vector<int>& DocumentInfoController::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::ContactsSaved};
    return kinds;
}

// Three outcomes: a failed read gives empty texts, a card that was read but names no user gives
// the placeholder, and other cards give their own texts. The result is tested first because the
// card means nothing after a failure.
ParticipantRows::Texts DocumentInfoController::rowTexts(CQ::Result result, const CQ::ContactInfo& card)
{
    if (result != CQ::Result::Ok)
        return {};
    if (card.user.isNone())
        return ParticipantRows::placeholderTexts();
    return ParticipantRows::textsOf(card);
}

DocumentInfoController::DocumentInfoController(QObject* parent)
    : QObject(parent)
    , m_author(std::make_shared<ContactModel>())
{
    // Contact events name no document: no filter.
    m_relay = ParticipantRows::serverEvents(
        this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); }, {},
        "The information panel");
    // fillData only announces that the cards are in; this connection is what turns the
    // announcement into rebuilt lists.
    connect(this, &DocumentInfoController::dataLoaded, this, &DocumentInfoController::onDataloaded);
}

DocumentInfoController::~DocumentInfoController()
{
    qDebug("DocumentInfoController destructor");
    // Released before the members are destroyed, because its handler captures this and writes to
    // both lists.
    m_relay.reset();
}

void DocumentInfoController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    m_docModel = std::move(model);
    // Reports still out concern the previous document.
    ++m_fillGeneration;
    // Only the generations move on. The counts of tasks still out are left alone, since late
    // reports count themselves down even when they are dropped.
    ++m_authorGeneration;
    emit docModelChanged(m_docModel.get());
}

void DocumentInfoController::displayInitialState()
{
    qDebug("displayInitialState ");
    loadAuthor();
    // Gives the panel rows at once from local cards; the fill started next repeats this when its
    // fetches are done.
    reloadParticipants();
    fillData();
}

void DocumentInfoController::loadAuthor()
{
    const auto manager = managerOf(m_docModel);
    if (!manager)
        return;
    const CQ::DocumentParticipant author = m_docModel->document()->getAuthor();
    CQ::ContactInfo card;
    // A stored card that names no user counts as missing, so the public card is fetched and
    // replaces it even without a name.
    const bool local = manager->getContactInfo(author.id, card) == CQ::Result::Ok && !card.user.isNone();
    if (local && ParticipantRows::hasName(card)) {
        // Raising the generation here also outdates an earlier fetch still under way, which could
        // otherwise overwrite this card later.
        applyAuthor(++m_authorGeneration, card);
        return;
    }
    // An address-book card without a name shows the e-mail only when the author's public card (or,
    // for a person known by e-mail, their own record in the document) has no name either.
    if (!local)
        qDebug("NOT FOUND author ");
    const std::uint64_t generation = ++m_authorGeneration;
    ++m_authorOut;
    StepTasks::run("author card", [self = QPointer<DocumentInfoController>(this), generation, manager,
                                   id = author.id, local, card] {
        CQ::ContactInfo fetched;
        bool found = false;
        guarded("Fetching the author's card",
                [&] { found = manager->getPublicInfo(id, fetched) == CQ::Result::Ok; });
        // With a nameless local card, a fetched card wins only if it has a name; otherwise the
        // local one is shown. With no local card, whatever was fetched wins. With neither, nothing
        // is applied and the current author object stays.
        const bool better = found && (!local || ParticipantRows::hasName(fetched));
        StepTasks::post(self, [generation, better, local,
                               shown = better ? fetched : card](DocumentInfoController& controller) {
            --controller.m_authorOut;
            if (better || local)
                controller.applyAuthor(generation, shown);
        });
    });
}

void DocumentInfoController::applyAuthor(std::uint64_t generation, const CQ::ContactInfo& card)
{
    // The report may arrive after a newer request or after the document has gone, and the colour
    // below is read from the document.
    if (generation != m_authorGeneration || !m_docModel || !m_docModel->document())
        return;
    const auto texts = ParticipantRows::textsOf(card);
    const CQ::DocumentParticipant author = m_docModel->document()->getAuthor();
    // The previous object lives until after the announcement: QML rebinds first.
    const std::shared_ptr<ContactModel> previous = std::exchange(
        m_author, std::make_shared<ContactModel>(card.user, texts.firstName, texts.lastName, texts.email,
                                                 texts.company, QString::fromStdString(card.avatarURL),
                                                 ParticipantRows::colorOf(author.color, true), 0, 0));
    emit authorModelChanged(m_author.get());
    emit authorInfoLoaded();
}

void DocumentInfoController::reloadParticipants()
{
    const auto manager = managerOf(m_docModel);
    if (!manager)
        return;
    // Cleared only once a manager is known, so a call without one leaves the rows as they were.
    m_signers.clear();
    m_observers.clear();
    CQ::DocumentParticipant participant;
    for (std::int32_t i = 0; i < manager->count(); ++i)
        if (manager->getParticipantInfoAt(i, participant) == CQ::Result::Ok)
            addParticipant(participant);

    // Read off the signers' rows as they now stand.
    QStringList current;
    QStringList later;
    // Unread and signing signers are the ones whose turn it is; waiting ones come later, and
    // signers with another status are left out.
    for (int row = 0; row < m_signers.rowCount(); ++row) {
        const auto signer = m_signers.contactAt(row);
        if (signer->status() == CQ::DocumentParticipant::StatusUnread ||
            signer->status() == CQ::DocumentParticipant::StatusSigning)
            current.append(signer->displayName());
        else if (signer->status() == CQ::DocumentParticipant::StatusWaiting)
            later.append(signer->displayName());
    }
    // Later signers are named only when nobody is current. With A unread, B waiting and C signing
    // the text is "A, C"; with B alone waiting it is "B"; with none of these it is empty.
    const QString waitingFor = (current.isEmpty() ? later : current).join(QStringLiteral(", "));
    // The signal is emitted only for a different text, so the second rebuild after a fill stays
    // quiet when nothing changed.
    if (waitingFor != m_waitingFor) {
        m_waitingFor = waitingFor;
        emit waitingForChanged();
    }
}

void DocumentInfoController::addParticipant(const CQ::DocumentParticipant& participant)
{
    const auto manager = managerOf(m_docModel);
    if (!manager)
        return;
    CQ::ContactInfo card;
    // The card is filled while the arguments are evaluated. This works in either order because
    // rowTexts takes it by reference and reads it only once it runs.
    const auto texts = rowTexts(manager->getContactInfo(participant.id, card), card);
    const QColor color = ParticipantRows::colorOf(participant.color, true);
    // The signer's status is stored in the row, where reloadParticipants reads it back for the
    // "waiting for" text. Observers get 0, and a participant with another role gets no row.
    if (participant.role == CQ::DocumentParticipant::RoleSigner)
        m_signers.appendContact(participant.id, texts.firstName, texts.lastName, texts.email, texts.company,
                                {}, color, participant.status, 0);
    else if (participant.role == CQ::DocumentParticipant::RoleObserver)
        m_observers.appendContact(participant.id, texts.firstName, texts.lastName, texts.email, texts.company,
                                  {}, color, 0, 0);
}

void DocumentInfoController::fillData()
{
    const auto manager = managerOf(m_docModel);
    if (!manager)
        return;
    // If a second fill starts while the first is out, only the second emits dataLoaded, and the
    // lists are rebuilt once.
    const std::uint64_t generation = ++m_fillGeneration;
    ++m_fillsOut;
    StepTasks::run("information cards", [self = QPointer<DocumentInfoController>(this), generation, manager] {
        // Fetching a public card stores it, so the lists read it afterwards.
        guarded("Fetching the participants' cards", [&] {
            CQ::DocumentParticipant participant;
            for (std::int32_t i = 0; i < manager->count(); ++i) {
                // One unreadable participant doesn't stop the fetching for those after it.
                if (manager->getParticipantInfoAt(i, participant) != CQ::Result::Ok)
                    continue;
                CQ::ContactInfo card;
                if (manager->getContactInfo(participant.id, card) != CQ::Result::Ok)
                    (void)manager->getPublicInfo(participant.id, card);
            }
        });
        // Posted whether or not the fetches succeeded: the rebuild then shows whatever cards the
        // store has.
        StepTasks::post(self, [generation](DocumentInfoController& controller) {
            --controller.m_fillsOut;
            if (generation == controller.m_fillGeneration)
                emit controller.dataLoaded();
        });
    });
}

void DocumentInfoController::onDataloaded()
{
    reloadParticipants();
}

void DocumentInfoController::notifyParticipant(int index)
{
    const auto manager = managerOf(m_docModel);
    // The index counts rows of the signers' list only, so observers can't be reminded this way. A
    // null result ends the call without a signal.
    const auto signer = m_signers.contactAt(index);
    if (!manager || !signer)
        return;
    ++m_remindersOut;
    // The identifier is copied into the task because the signers' rows may be rebuilt before it
    // runs.
    StepTasks::run(
        "reminder", [self = QPointer<DocumentInfoController>(this), manager, id = signer->participantId()] {
            bool sent = false;
            guarded("Sending a reminder", [&] { sent = manager->notifyParticipant(id) == CQ::Result::Ok; });
            // One of the two signals follows each reminder as long as the controller exists; no
            // generation is compared, so a change of document doesn't silence the outcome.
            StepTasks::post(self, [sent](DocumentInfoController& controller) {
                --controller.m_remindersOut;
                if (sent)
                    emit controller.notifyParticipantSuccess();
                else
                    emit controller.notifyParticipantError();
            });
        });
}

void DocumentInfoController::onKernelEvent(const CQ::Event& event)
{
    // Events of another type fail the cast and are ignored.
    if (const auto* contacts = dynamic_cast<const CQ::ContactEvent*>(&event))
        applyContactEvent(contacts->contacts());
}

void DocumentInfoController::applyContactEvent(const std::vector<CQ::ContactInfo>& contacts)
{
    for (const CQ::ContactInfo& card : contacts) {
        const auto texts = ParticipantRows::textsOf(card);
        bool found = false;
        // Both lists are searched without stopping at the first hit, so a person present in each
        // is updated in each.
        for (ContactListModel* list : {&m_signers, &m_observers}) {
            if (list->indexOfContact(card.user) < 0)
                continue;
            // Only names and company are passed on; the e-mail isn't part of this update.
            list->updateContact(card.user, texts.firstName, texts.lastName, texts.company);
            found = true;
        }
        // An ordinary case: the events aren't filtered by document, so they also bring contacts
        // who take no part in this one.
        if (!found)
            qDebug("Contact with id %s not found", qUtf8Printable(texts.email));
    }
}
