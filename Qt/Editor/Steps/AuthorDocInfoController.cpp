/*
 * Fills the summary step's participant list and passes edits of the document's name, message and
 * sign order to the bound document model. setDocModel binds a document and subscribes to its
 * events; the rows come from fillData, which hands prepare to a task and gets the result back
 * through applyPrepared. Both setDocModel and fillData raise m_generation, so a result that
 * belongs to an earlier request is dropped. Participant events start a new preparation, while
 * saved contacts are patched into the rows already shown.
 */
#include "Editor/Steps/AuthorDocInfoController.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/ParticipantRows.h"
#include "Services/KernelEventRelay.h"
#include "Services/PoolTasks.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"

#include <utility>

#include <QDebug>
#include <QPointer>

const std::vector<int>& AuthorDocInfoController::eventKinds()
{
    // These are the kinds onKernelEvent has a case for. A kind added here also needs a case there,
    // or it ends in the default branch and does nothing.
    static const std::vector<int> kinds{
        CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
        CQ::EventKind::ParticipantRemoved, CQ::EventKind::DocumentRenamed,
        CQ::EventKind::SignOrderChanged,   CQ::EventKind::DocumentPropertiesChanged,
        CQ::EventKind::ContactsSaved};
    return kinds;
}

QString AuthorDocInfoController::fieldCountText(int count)
{
    // Only exactly 1 takes the singular; 0 gives "0 annotation fields".
    return count == 1 ? QStringLiteral(" %1 annotation field").arg(count)
                      : QStringLiteral("%1 annotation fields").arg(count);
}

// Works on the document alone and touches no controller state, because fillData calls it from a
// task that holds only a QPointer to the controller. The rows keep the manager's order, but a
// participant whose record or card cannot be read is left out, so there may be fewer rows than
// manager->count().
std::vector<AuthorDocInfoController::PreparedRow> AuthorDocInfoController::prepare(CQ::Document& document)
{
    std::vector<PreparedRow> rows;
    const auto manager = document.getParticipantManager();
    if (!manager)
        return rows;
    const auto content = document.getContent();
    const auto store = content ? content->getAnnotationStore() : nullptr;
    for (std::int32_t i = 0; i < manager->count(); ++i) {
        PreparedRow row;
        if (manager->getParticipantInfoAt(i, row.participant) != CQ::Result::Ok)
            continue;
        // A participant without a stored card is looked up on the server (network).
        if (manager->getContactInfo(row.participant.id, row.card) != CQ::Result::Ok &&
            manager->getPublicInfo(row.participant.id, row.card) != CQ::Result::Ok)
            continue;
        // A document without content or a field store still lists its participants, each with 0
        // fields.
        row.fieldCount =
            store ? static_cast<int>(store->getAnnotationIDsForUser(row.participant.id).size()) : 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

AuthorDocInfoController::AuthorDocInfoController(QObject* parent)
    : QObject(parent)
{}

AuthorDocInfoController::~AuthorDocInfoController()
{
    // The event callback captures `this`, so the relay goes before any member is destroyed.
    m_relay.reset();
}

void AuthorDocInfoController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    // The old subscription ends before the model is swapped, so the previous document's events are
    // not handled against the new one. Without a model or document, m_relay stays empty.
    m_relay.reset();
    m_docModel = std::move(model);
    ++m_generation; // a preparation for the previous document reports to nobody
    // Reset here because the overtaken preparation returns early in applyPrepared and never clears
    // the flag.
    m_preparing = false;
    if (m_docModel && m_docModel->document()) {
        m_relay = ParticipantRows::documentServerEvents(
            this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
            m_docModel->document()->getID(), "The summary step");
    }
    emit docModelChanged(m_docModel.get());
}

void AuthorDocInfoController::fillData()
{
    if (!m_docModel || !m_docModel->document())
        return;
    // Two requests in quick succession get, say, generations 5 and 6; whichever finishes first,
    // only the result carrying 6 is applied.
    const std::uint64_t generation = ++m_generation;
    m_preparing = true;
    m_participants.clear();
    StepTasks::run("summary rows", [self = QPointer<AuthorDocInfoController>(this), generation,
                                    document = m_docModel->document()] {
        std::vector<PreparedRow> rows;
        guarded("Preparing the summary rows", [&] { rows = prepare(*document); });
        // Posted even when prepare found nothing: the empty list still has to reach applyPrepared,
        // which clears m_preparing and emits contactsPrepared.
        StepTasks::post(self, [generation, rows = std::move(rows)](AuthorDocInfoController& controller) {
            controller.applyPrepared(generation, rows);
        });
    });
}

void AuthorDocInfoController::onKernelEvent(const CQ::Event& event)
{
    const int kind = event.info().eventType;
    qDebug().noquote() << QStringLiteral("handle event %1").arg(kind);
    if (!m_docModel)
        return;
    switch (kind) {
    case CQ::EventKind::ParticipantInvited:
    case CQ::EventKind::ParticipantChanged:
    case CQ::EventKind::ParticipantRemoved:
        // The whole list is prepared again, since a new or changed participant may need a card
        // lookup and a fresh field count.
        fillData();
        break;
    case CQ::EventKind::DocumentRenamed:
    case CQ::EventKind::DocumentPropertiesChanged:
    case CQ::EventKind::SignOrderChanged:
        // The pump has already applied the server's values to the document: announce them,
        // never write them back (a setter would send them to the server again).
        m_docModel->reloadFromDocument();
        break;
    case CQ::EventKind::ContactsSaved:
        // An event of this kind that is not a ContactEvent is ignored.
        if (const auto* contacts = dynamic_cast<const CQ::ContactEvent*>(&event))
            applyContactEvent(contacts->contacts());
        break;
    default:
        break;
    }
}

void AuthorDocInfoController::displayInitialState()
{
    fillData();
}

void AuthorDocInfoController::renameDocument(QString name)
{
    onDocumentNameChanged(std::move(name));
}

void AuthorDocInfoController::setDocMessage(QString message)
{
    onDocumentMessageChanged(std::move(message));
}

void AuthorDocInfoController::setHasSignOrder(bool hasSignOrder)
{
    // Setting an unchanged value is skipped because the model's setter sends it to the server.
    if (m_docModel && hasSignOrder != m_docModel->hasOrder())
        m_docModel->setHasOrder(hasSignOrder);
}

void AuthorDocInfoController::onDocumentNameChanged(QString newName)
{
    // An empty name is ignored and the document keeps its current one.
    if (m_docModel && !newName.isEmpty() && newName != m_docModel->name())
        m_docModel->setName(newName);
}

void AuthorDocInfoController::onDocumentMessageChanged(QString newMessage)
{
    // Unlike the name, an empty message is accepted, so the user can clear it.
    if (m_docModel && newMessage != m_docModel->message())
        m_docModel->setMessage(newMessage);
}

void AuthorDocInfoController::applyPrepared(std::uint64_t generation, const std::vector<PreparedRow>& rows)
{
    if (generation != m_generation)
        return; // overtaken by a later preparation
    m_preparing = false;
    m_participants.clear();
    for (const PreparedRow& row : rows) {
        const auto texts = ParticipantRows::textsOf(row.card);
        // A card without a name shows its email in the first name's place.
        const bool nameless = !ParticipantRows::hasName(row.card);
        const bool observer = row.participant.role == CQ::DocumentParticipant::RoleObserver;
        m_participants.appendContact(
            row.participant.id, nameless ? texts.email : texts.firstName, texts.lastName,
            observer ? QStringLiteral("Observer") : fieldCountText(row.fieldCount), {}, {},
            ParticipantRows::colorOf(row.participant.color, false),
            observer ? ContactModel::Observer : ContactModel::Signer, row.fieldCount);
    }
    // Also emitted for an empty list, but not for an overtaken preparation.
    emit contactsPrepared();
}

void AuthorDocInfoController::applyContactEvent(const std::vector<CQ::ContactInfo>& contacts)
{
    for (const CQ::ContactInfo& card : contacts) {
        // Saved contacts may include people who do not take part in this document; they are
        // skipped and the rest still update their rows.
        if (m_participants.indexOfContact(card.user) < 0) {
            qDebug() << "summary: no row for a changed contact";
            continue;
        }
        const auto texts = ParticipantRows::textsOf(card);
        const bool nameless = !ParticipantRows::hasName(card);
        m_participants.updateContact(card.user, nameless ? texts.email : texts.firstName, texts.lastName, {});
    }
}
