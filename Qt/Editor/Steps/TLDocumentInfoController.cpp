/*
 * Keeps the step menu's open step, hint and menu state in line with the bound document and the
 * signed-in user, and decides whether the document may be sent. User, role and state word are read
 * afresh for each decision, so no copy of them can go stale here. Kernel events and signer choices
 * come in from outside and end in a refresh of the hint, the panel counts or the information
 * panel. A send runs from trySendDocument to forceSendDocument, and both do the drawing and
 * readiness checks. The participants step exists only after createParticipantController, so code
 * that touches it tests for null.
 */
#include "Editor/Steps/TLDocumentInfoController.h"

#include "Editor/EditorGeometry.h"
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/TLDocumentController.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/ParticipantRows.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "Services/KernelEventRelay.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "records/DocumentEvents.h"
#include "session/TLAuthSession.h"

#include <exception>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QQmlEngine>
#include <QtDebug>

namespace {

using ParticipantID = CQ::DocumentParticipant::ID;

/// A participant for the log: the number of a user, else the e-mail.
QByteArray participantText(const ParticipantID& participant)
{
    if (participant.kind == ParticipantID::UserKind)
        return QByteArray::number(static_cast<qlonglong>(participant.userID));
    return QByteArray::fromStdString(participant.email);
}

} // namespace

const std::vector<int>& TLDocumentInfoController::eventKinds()
{
    // Built on the first call and then shared by reference. The switch in onKernelEvent covers the
    // same seven kinds; a kind added here without a case there would only be logged.
    static const std::vector<int> kinds{CQ::EventKind::FieldChanged,        CQ::EventKind::FieldAdded,
                                        CQ::EventKind::FieldRemoved,        CQ::EventKind::ParticipantChanged,
                                        CQ::EventKind::ParticipantInvited,  CQ::EventKind::ParticipantRemoved,
                                        CQ::EventKind::DocumentStateChanged};
    return kinds;
}

TLDocumentInfoController::TLDocumentInfoController(TLDocumentController* editor,
                                                   std::shared_ptr<DocumentModel> model, QObject* parent)
    : QObject(parent)
    , m_editor(editor)
    , m_docModel(std::move(model))
    , m_annotationsPanel(new AnnotationsPanelController(this))
    , m_authorInfo(new AuthorDocInfoController(this))
    , m_documentInfo(new DocumentInfoController(this))
    , m_chooseSigner(new ChooseSignerController(this, QString()))
{
    connect(m_chooseSigner, &ChooseSignerController::signerChosenForAnnotation, this,
            &TLDocumentInfoController::onAnnotationSignerChosen);
    m_annotationsPanel->setEditor(editor);
    // A value's fit needs its page's size, known once the file has opened: the rows are judged
    // again then.
    if (editor) {
        // The panel is the connection's context object, so Qt drops the lambda when the panel is
        // destroyed. The signal fires at both ends of opening, and only the false one means the
        // pages can be read.
        connect(editor, &TLDocumentController::isPDFOpeningChanged, m_annotationsPanel, [this](bool opening) {
            if (!opening)
                m_annotationsPanel->onPagesOpened();
        });
    }
    // Before the fill mode, so the first signer rows read the document.
    m_annotationsPanel->setDocModel(m_docModel);
    // Stands as the default: a user without a participant record keeps this colour, the others get
    // the record's colour further down.
    setUserColor(QColor(250, 120, 48, 255));

    ParticipantID me;
    // Without a signed-in user there is no identifier to compare with the author or to look up, so
    // userInfo stays null. The panel still needs a fill mode, and setInitialState then settles on
    // Signed with step Finish.
    if (!currentUser(me)) {
        qDebug("*Warning!!! get user id error");
        m_annotationsPanel->setFillMode(AnnotationsPanelController::FillMode_Signer);
        setInitialState();
        updateHintStep();
        return;
    }

    const CQ::UserInfo account = CQ::TLAuthSession::userInfo();
    m_userInfo = std::make_unique<ContactModel>(
        me, QString::fromStdString(account.firstName), QString::fromStdString(account.lastName),
        QString::fromStdString(account.userName), QString::fromStdString(account.company),
        QString::fromStdString(account.avatar), QColor(255, 201, 125, 255), 0, 0);
    // The object has no parent and m_userInfo deletes it. Fixing the ownership on the C++ side
    // keeps the QML engine from deleting it as well.
    QQmlEngine::setObjectOwnership(m_userInfo.get(), QQmlEngine::CppOwnership);

    const bool author = m_docModel && m_docModel->authorId() == me;
    m_annotationsPanel->setFillMode(author ? AnnotationsPanelController::FillMode_Author
                                           : AnnotationsPanelController::FillMode_Signer);

    CQ::DocumentParticipant record;
    if (const auto manager = ParticipantRows::managerOf(m_docModel.get());
        manager && manager->getParticipantInfo(me, record) == CQ::Result::Ok)
        setUserColor(ParticipantRows::colorOf(record.color, true));

    // The order matters, because updateHintStep reads the opened step that setInitialState sets.
    // For the author of a draft the step opens on Participants with the same hint; the second call
    // then moves the hint to Send if the document already has participants.
    setInitialState();
    updateHintStep();
}

TLDocumentInfoController::~TLDocumentInfoController()
{
    // The relay's handler captures a bare `this`, so it is cut off before the members it would use
    // are destroyed.
    if (m_relay)
        m_relay->detach();
}

void TLDocumentInfoController::createParticipantController()
{
    // The old step may still be in use by QML or by a call on the stack, so it is deleted only
    // when control is back in the event loop.
    if (m_participants)
        m_participants->deleteLater();
    m_participants = new ManageParticipantsController(this);
    // Passes on what an earlier setConnectivity stored, so the two calls may come in either order.
    // The model is not passed on here: the new step has none until bindSubControllers runs.
    m_participants->setConnectivity(m_connectivity);
}

void TLDocumentInfoController::bindSubControllers()
{
    m_authorInfo->setDocModel(m_docModel);
    m_documentInfo->setDocModel(m_docModel);
    // A participants step created after this call is not bound by it, so
    // createParticipantController has to come first.
    if (m_participants)
        m_participants->setDocModel(m_docModel);
    m_annotationsPanel->setDocModel(m_docModel);
    m_chooseSigner->setDocModel(m_docModel);
}

void TLDocumentInfoController::setConnectivity(ConnectivityProbe* connectivity)
{
    m_connectivity = connectivity;
    if (m_participants)
        m_participants->setConnectivity(connectivity);
}

void TLDocumentInfoController::subscribeToKernelEvents()
{
    const std::shared_ptr<CQ::Document> document = m_docModel ? m_docModel->document() : nullptr;
    if (!document)
        return;
    // The old relay is destroyed before its successor is made, so two relays with the same handler
    // never exist side by side.
    m_relay.reset();
    m_relay = ParticipantRows::documentServerEvents(
        this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); }, document->getID(),
        "The step menu");
    // Local field edits are broadcast by the document manager.
    try {
        (void)m_relay->attach(CQ::DocumentManager::getInstance());
    } catch (const std::exception& error) {
        // The relay is kept after a throw: events from the remote eventer can still reach the
        // menu, and only the local broadcasts are missed.
        qWarning("The step menu cannot follow the document's changes: %s", error.what());
    }
}

void TLDocumentInfoController::onAnnotationChanged(const CQ::Object::ID& annotationId)
{
    updateHintStep();
    m_annotationsPanel->onAnnotationChanged(QString::fromStdString(annotationId.toString()));
}

void TLDocumentInfoController::setAnnotationOwner(const CQ::DocumentParticipant::ID& participant,
                                                  const QString& annotationId)
{
    const QByteArray who = participantText(participant);
    qDebug(" --- qt --- TLDocumentInfoController::setAnnotationOwner: participantID %s for annotationID %s",
           who.constData(), qUtf8Printable(annotationId));
    // Each lookup depends on the one before: the text must parse as a field identifier, the model
    // must yield a store, and the store must know the field. A miss at any point returns before
    // any view is told.
    const std::optional<CQ::Object::ID> id = EditorGeometry::fieldId(annotationId);
    const std::shared_ptr<CQ::AnnotationStore> store = AnnotationsPanelController::storeOf(m_docModel.get());
    std::shared_ptr<CQ::Annotation> annotation;
    if (!id || !store || store->getAnnotation(*id, annotation) != CQ::Result::Ok || !annotation)
        return;
    // One undoable step; a refusal leaves the field as it was and the views re-read it anyway.
    (void)annotation->setOwner(participant, false);
    // Called directly so that hint and panel are current at once, even when the relay is not
    // attached and the manager's broadcast does not arrive.
    onAnnotationChanged(annotation->getID());
    if (m_editor)
        m_editor->onAnnotationChanged(CQ::EventKind::FieldChanged, annotationId, false, -1);
    qDebug(" --- qt --- TLDocumentInfoController::setAnnotationOwner: annotation->setOwner success "
           "operation! OwnerId: %s",
           who.constData());
}

void TLDocumentInfoController::onKernelEvent(const CQ::Event& event)
{
    // The pointer turns null when the editor controller is destroyed, which can happen while
    // someone still shares the menu. A menu built without an editor handles no events at all.
    if (!m_editor)
        return;
    const int kind = event.info().eventType;
    // A changed field is handled in two places: here for the one field the event names, and in the
    // switch for the count of signers with fields. An event of this kind but of another class
    // fails the cast and refreshes the count only.
    if (kind == CQ::EventKind::FieldChanged) {
        if (!event.flag())
            qDebug("old event for annotation came!");
        // The user's own edits (flag set) come this way too, and nothing else reports them: the
        // hint and the panel follow every field change.
        if (const auto* changed = dynamic_cast<const CQ::DocumentAnnotationEvent*>(&event))
            onAnnotationChanged(changed->annotationID());
    }
    qDebug("new event for annotation came! %d", kind);
    // A participant event can alter the total, the number of signers with fields and the displayed
    // information, so all three are refreshed. A field event cannot alter the total, and a state
    // event touches the information panel alone.
    switch (kind) {
    case CQ::EventKind::FieldAdded:
    case CQ::EventKind::FieldChanged:
    case CQ::EventKind::FieldRemoved:
        m_annotationsPanel->setWithAssignedAnnotationsSignersCount();
        break;
    case CQ::EventKind::ParticipantInvited:
    case CQ::EventKind::ParticipantChanged:
    case CQ::EventKind::ParticipantRemoved:
        m_annotationsPanel->setTotalDocumentParticipantsCount();
        m_annotationsPanel->setWithAssignedAnnotationsSignersCount();
        m_documentInfo->fillData();
        break;
    case CQ::EventKind::DocumentStateChanged:
        m_documentInfo->fillData();
        break;
    default:
        break;
    }
}

int TLDocumentInfoController::currentUserRole() const
{
    ParticipantID me;
    const std::shared_ptr<CQ::Document> document = m_docModel ? m_docModel->document() : nullptr;
    if (!currentUser(me) || !document)
        return 0;
    // The author is compared first, straight from the document, so the author's role does not
    // depend on the participant manager. Everyone else needs a record there, and without one the
    // role is 0.
    const CQ::DocumentParticipant author = document->getAuthor();
    if (author.id == me)
        return author.role;
    CQ::DocumentParticipant record;
    const auto manager = document->getParticipantManager();
    if (manager && manager->getParticipantInfo(me, record) == CQ::Result::Ok)
        return record.role;
    return 0;
}

bool TLDocumentInfoController::listening() const
{
    return m_relay && m_relay->attached();
}

void TLDocumentInfoController::setIsMenuOpened(bool isMenuOpened)
{
    // An unchanged value emits nothing, so a QML binding that writes back what it has just read
    // settles instead of looping. The setters for hint, opened step and menu state keep the same
    // rule.
    if (isMenuOpened == m_isMenuOpened)
        return;
    m_isMenuOpened = isMenuOpened;
    emit menuOpenedChanged();
}

void TLDocumentInfoController::setHintStep(TLDocumentInfoButton hintStep)
{
    if (hintStep == m_hintStep)
        return;
    m_hintStep = hintStep;
    emit hintStepChanged();
}

void TLDocumentInfoController::setOpenedStep(TLDocumentInfoButton openedStep)
{
    if (openedStep == m_openedStep)
        return;
    m_openedStep = openedStep;
    emit openedStepChanged();
}

void TLDocumentInfoController::setMenuState(TLDocumentInfoMenuState menuState)
{
    if (menuState == m_menuState)
        return;
    m_menuState = menuState;
    emit menuStateChanged();
}

bool TLDocumentInfoController::forceSendDocument()
{
    ParticipantID me;
    const std::shared_ptr<CQ::Document> document = m_docModel ? m_docModel->document() : nullptr;
    // allValuesDrawn stands last because it shows an alert when it fails; a missing user or
    // document returns quietly before it. The check is repeated here because QML can call this
    // method directly, for example after the warning from trySendDocument.
    if (!currentUser(me) || !document || !allValuesDrawn(me))
        return false;
    const auto manager = CQ::DocumentManager::getInstance();
    if (!manager->isReadyToSend(document, me))
        return false;
    // The manager queues the document's DocumentStateChanged itself, and only once this succeeded.
    if (manager->finishSigningDocument(document->getID()) != CQ::Result::Ok)
        return false;
    // Moves Prepeared to Signing with hint Annotations, or Signing to Signed with hint Finish. The
    // hint is then no longer Send, so another trySendDocument returns at once unless the hint is
    // set to Send again.
    incrementMenuState();
    emit documentSent(QString::fromStdString(document->getName()));
    return true;
}

bool TLDocumentInfoController::trySendDocument()
{
    // With any other hint the call ends here, before anything is saved or any alert is shown.
    if (m_hintStep != Send)
        return false;
    ParticipantID me;
    if (!currentUser(me)) {
        // Opens the menu on Send. That step has no opening signal of its own, and updateHintStep
        // leaves the hint alone for it, so the hint is still Send afterwards.
        stepButtonClicked(m_hintStep);
        return false;
    }
    // Saving comes before the checks, so the user's edits are kept even if the send is then
    // refused. A missing document counts as a failed save and gives the same alert.
    const std::shared_ptr<CQ::Document> document = m_docModel ? m_docModel->document() : nullptr;
    const auto manager = CQ::DocumentManager::getInstance();
    // On this thread: the preview provider runs on the manager's worker and never needs this one.
    if (!document ||
        manager->saveDocument(document, *CQDocumentPreviewProviderImpl::getInstance()) != CQ::Result::Ok) {
        emit showErrorAlert(QString::fromUtf8(SaveFailedText));
        return false;
    }
    if (!allValuesDrawn(me))
        return false;
    if (manager->isReadyToSend(document, me)) {
        // Only a signer of a document in signing is asked for confirmation, when fields owned by
        // user number 0 are still empty. With two such fields the warning is shown and false
        // returned; with none the send goes on. The question is not part of forceSendDocument, so
        // a caller who has confirmed can use that to continue.
        std::int64_t state = 0;
        if (currentUserRole() == CQ::DocumentParticipant::RoleSigner && documentState(state) &&
            state == CQ::Document::StateSigning && emptyFieldsOf(ParticipantID::fromUser(0)) > 0) {
            emit showSendWarningAlert(QString::fromUtf8(IncompleteWarningText));
            return false;
        }
        return forceSendDocument();
    }
    // The text speaks of the user's own fields, so it is shown only when some are empty. Any other
    // reason for not being ready returns false without an alert.
    if (emptyFieldsOf(me) > 0)
        emit showErrorAlert(QString::fromUtf8(FillAllText));
    return false;
}

void TLDocumentInfoController::stepButtonClicked(TLDocumentInfoButton index)
{
    // The opened step is set first because the switch and updateHintStep both read it. The setters
    // are silent when nothing changes, but the signals in the switch are emitted on every click,
    // so a second click on the same step still reaches QML.
    setOpenedStep(index);
    setIsMenuOpened(true);
    switch (m_openedStep) {
    case Annotations:
        emit annotationsMenuOpened();
        break;
    case Finish:
        emit finishMenuOpened();
        break;
    case Participants:
        emit participantsMenuOpened();
        break;
    default:
        break;
    }
    updateHintStep();
}

void TLDocumentInfoController::incrementMenuState()
{
    // The members are written directly and announced together at the end, so a slot on either
    // signal sees a state and a hint that belong together. Three calls lead back to the starting
    // state.
    switch (m_menuState) {
    case Prepeared:
        m_menuState = Signing;
        m_hintStep = Annotations;
        break;
    case Signing:
        m_menuState = Signed;
        m_hintStep = Finish;
        break;
    case Signed:
        m_menuState = Prepeared;
        m_hintStep = Participants;
        break;
    }
    // Also for a state written from QML outside the three: nothing moved, both still announced.
    emit menuStateChanged();
    emit hintStepChanged();
}

void TLDocumentInfoController::incrementHintIndex()
{
    // Walks 0, 1, 2, 3, 4 and back to 0; Send and any number outside the enum both take the
    // default branch.
    switch (m_hintStep) {
    case NotChoosen:
        m_hintStep = Participants;
        break;
    case Participants:
        m_hintStep = Annotations;
        break;
    case Annotations:
        m_hintStep = Finish;
        break;
    case Finish:
        m_hintStep = Send;
        break;
    default:
        m_hintStep = NotChoosen;
        break;
    }
    // Only the author's draft has a sequence of steps to recommend. From Finish the hint becomes
    // Send in Prepeared, but NotChoosen in Signing or Signed.
    if (m_menuState != Prepeared)
        m_hintStep = NotChoosen;
    emit hintStepChanged();
}

void TLDocumentInfoController::showWaitingWelcomeWindow()
{
    // Both conditions are tested now, not when the queued signal is delivered, so a field filled
    // in between does not hold the window back.
    if (m_annotationsPanel->fillMode() != AnnotationsPanelController::FillMode_Signer ||
        m_annotationsPanel->filledByUserCount() != 0)
        return;
    // Queued to this object's thread: nothing outlives the menu.
    QMetaObject::invokeMethod(
        this, [this] { emit showWelcomeWindow(); }, Qt::QueuedConnection);
}

void TLDocumentInfoController::setCurrentViewItem(QObject* currentViewItem)
{
    if (currentViewItem == m_currentViewItem)
        return;
    m_currentViewItem = currentViewItem;
    if (m_participants) {
        // The participants step gets the view only while the hint is Participants; otherwise null
        // makes it let go of an earlier one. The hint is read at this moment, so a later change of
        // hint alone does not alter the main view.
        QObject* mainView = m_hintStep == Participants ? currentViewItem : nullptr;
        if (m_participants->mainView() != mainView)
            m_participants->setMainView(mainView);
    }
    emit currentViewItemChanged(currentViewItem);
}

// The property's WRITE accessor; it stores nothing and emits no change signal. The similar setters
// below work the same way through acceptsOnly.
void TLDocumentInfoController::setParticipantController(ManageParticipantsController* participantController)
{
    (void)acceptsOnly(participantController, m_participants, "participantController");
}

void TLDocumentInfoController::setAnnotationsPanelController(
    AnnotationsPanelController* annotationsPanelController)
{
    (void)acceptsOnly(annotationsPanelController, m_annotationsPanel, "annotationsPanelController");
}

void TLDocumentInfoController::setAuthorInfoController(AuthorDocInfoController* authorDocInfoController)
{
    (void)acceptsOnly(authorDocInfoController, m_authorInfo, "authorDocInfoController");
}

void TLDocumentInfoController::setDocumentInfoController(DocumentInfoController* documentInfoController)
{
    (void)acceptsOnly(documentInfoController, m_documentInfo, "documentInfoController");
}

void TLDocumentInfoController::setChooseSignerController(ChooseSignerController* chooseSignerController)
{
    (void)acceptsOnly(chooseSignerController, m_chooseSigner, "chooseSignerController");
}

void TLDocumentInfoController::onAnnotationSignerChosen(const CQ::DocumentParticipant::ID& contactId,
                                                        QString annotationID)
{
    qDebug("onAnnotationSignerChosen: contactId %s for annotationID %s",
           participantText(contactId).constData(), qUtf8Printable(annotationID));
    setAnnotationOwner(contactId, annotationID);
}

void TLDocumentInfoController::setUserInfo(ContactModel* userInfo)
{
    (void)acceptsOnly(userInfo, m_userInfo.get(), "userInfo");
}

void TLDocumentInfoController::setUserColor(QColor userColor)
{
    if (userColor == m_userColor)
        return;
    m_userColor = userColor;
    emit userColorChanged(userColor);
}

void TLDocumentInfoController::setInitialState()
{
    // Each state opens on its own step, which is also the hint.
    const auto enter = [this](TLDocumentInfoMenuState menuState, TLDocumentInfoButton step) {
        // The menu state goes first, so slots on the hint and opened-step signals already read the
        // new state.
        setMenuState(menuState);
        setHintStep(step);
        setOpenedStep(step);
    };
    ParticipantID me;
    std::int64_t state = 0;
    // A true documentState also proves that m_docModel is not null, so authorId() can be called
    // below without another test.
    if (!currentUser(me) || !documentState(state)) {
        enter(Signed, Finish);
        return;
    }
    // The word is compared whole: a folder or pending flag falls to the last case.
    const bool author = m_docModel->authorId() == me;
    // Only two pairs lead to an active state. An author whose document is already in signing
    // matches neither and lands on Signed, as does a signer looking at a draft.
    if (state == CQ::Document::StateDraft && author)
        enter(Prepeared, Participants);
    else if (state == CQ::Document::StateSigning && !author)
        enter(Signing, Annotations);
    else
        enter(Signed, Finish);
}

void TLDocumentInfoController::updateHintStep()
{
    // While nobody has been added there is nothing to recommend beyond this step, whatever the
    // user's role.
    if (m_openedStep == Participants) {
        const auto manager = ParticipantRows::managerOf(m_docModel.get());
        if (!manager || manager->count() == 0) {
            setHintStep(Participants);
            return;
        }
    }
    // NotChoosen, Send and numbers outside the enum leave the hint as it is.
    if (m_openedStep != Participants && m_openedStep != Annotations && m_openedStep != Finish)
        return;
    // Stays -1 without a document, but the role is then 0 as well, so neither comparison below is
    // reached.
    std::int64_t state = -1;
    (void)documentState(state);
    // The hint depends on role and state, not on empty fields: a signer of a document in signing
    // gets Send straight away, and trySendDocument looks at the fields later. With no role the
    // hint follows the opened step, and an observer gets Finish.
    switch (currentUserRole()) {
    case CQ::DocumentParticipant::RoleNone:
        setHintStep(m_openedStep);
        break;
    case CQ::DocumentParticipant::RoleAuthor:
        setHintStep(state == CQ::Document::StateDraft ? Send : Finish);
        break;
    case CQ::DocumentParticipant::RoleSigner:
        setHintStep(state == CQ::Document::StateSigning ? Send : Finish);
        break;
    default:
        setHintStep(Finish);
        break;
    }
}

bool TLDocumentInfoController::currentUser(CQ::DocumentParticipant::ID& me)
{
    const std::optional<ParticipantID> user = AnnotationsPanelController::signedInUser();
    // `me` is left untouched in this case, so callers have to test the result before they use it.
    if (!user)
        return false;
    me = *user;
    return true;
}

bool TLDocumentInfoController::documentState(std::int64_t& state) const
{
    const std::shared_ptr<CQ::Document> document = m_docModel ? m_docModel->document() : nullptr;
    // `state` keeps the caller's starting value here, which updateHintStep relies on when it
    // ignores the result.
    if (!document)
        return false;
    state = static_cast<std::int64_t>(document->getState());
    return true;
}

std::size_t TLDocumentInfoController::emptyFieldsOf(const CQ::DocumentParticipant::ID& owner) const
{
    const std::shared_ptr<CQ::AnnotationStore> store = AnnotationsPanelController::storeOf(m_docModel.get());
    return store ? store->getPlaceholderIDsForUser(owner, false).size() : 0;
}

std::optional<std::pair<std::shared_ptr<CQ::Annotation>, TLAnnotationText::ValueCheck>>
TLDocumentInfoController::firstValueNotDrawn() const
{
    const std::shared_ptr<CQ::AnnotationStore> store = AnnotationsPanelController::storeOf(m_docModel.get());
    if (!store)
        return std::nullopt;
    // The signers' dates fill themselves once the draft is sent: its boxes must hold them.
    std::int64_t state = -1;
    const bool draft = documentState(state) && state == CQ::Document::StateDraft;
    std::vector<CQ::Object::ID> ids;
    // The page count is not asked for: the first call that does not return Ok ends the loop, so
    // three pages mean calls for 0, 1, 2 and a last one for 3. A page without fields has to answer
    // Ok too, or the pages after it would go unchecked.
    for (std::uint32_t page = 0; store->getAnnotationIDsOnPage(page, ids) == CQ::Result::Ok; ++page) {
        for (const CQ::Object::ID& id : ids) {
            std::shared_ptr<CQ::Annotation> field;
            // A field that is listed but cannot be read has no value to judge, so it does not
            // block the send.
            if (store->getAnnotation(id, field) != CQ::Result::Ok || !field)
                continue;
            const TLAnnotationText::ValueCheck check =
                AnnotationsPanelController::checkValue(*field, static_cast<int>(page), m_editor, draft);
            // The search stops at the first hit because the alert gives one reason at a time; a
            // further field shows up on the next attempt.
            if (!check.drawn())
                return std::make_pair(field, check);
        }
    }
    return std::nullopt;
}

bool TLDocumentInfoController::allValuesDrawn(const CQ::DocumentParticipant::ID& me)
{
    // Until the pages are known no value's fit is.
    if (m_editor && m_editor->isPDFOpening()) {
        emit showErrorAlert(QString::fromUtf8(StillOpeningAlertText));
        return false;
    }
    const auto found = firstValueNotDrawn();
    if (!found)
        return true;
    // Both names refer into `found`, which has to stay alive as long as they are used.
    const auto& [field, check] = *found;
    using Check = TLAnnotationText::ValueCheck;
    // A value is the user's to change when the field is theirs to fill; a box, when they may
    // still edit the document (the author of a draft).
    const bool mine = field->getOwner() == me && field->isMine();
    // Covers the outcomes that no branch below claims. For example, TooLong in a field that is not
    // the user's fails the `mine` test and keeps this text, since the user cannot shorten it.
    QString reason = QString::fromUtf8(NotYoursAlertText);
    // With an editor, opening is over by now, so an unknown page is not a matter of waiting any
    // longer.
    if (check.outcome == Check::PageUnknown)
        reason = QString::fromUtf8(NotOpenedAlertText);
    else if (check.outcome == Check::TooLong && mine)
        reason = QString::fromUtf8(TooLongAlertText);
    else if (check.outcome == Check::Undrawable && mine)
        reason = QString::fromUtf8(UndrawableAlertText)
                     .arg(check.character, AnnotationsPanelController::codePoint(check.character));
    else if (check.outcome == Check::DateTooLarge)
        reason = QString::fromUtf8(field->isEditable() ? DateTooLargeAlertText : DateBoxNotYoursAlertText);
    emit showErrorAlert(reason);
    return false;
}

bool TLDocumentInfoController::acceptsOnly(const QObject* offered, const QObject* held, const char* property)
{
    // Compares identity only. Null passes just where nothing is held, such as the participants
    // step before it is created.
    if (offered == held)
        return true;
    qDebug("refused: %s is the step menu's own", property);
    return false;
}
