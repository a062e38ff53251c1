/*
 * Builds the editor's step controllers as children of one object and passes the document model and
 * the connectivity probe on to them. Four exist from construction; the participants controller is
 * made on request and skipped until then. The probe is kept for a participants controller made
 * later, but the document model is not, so createParticipantController has to run before
 * setDocModel for the participants to receive that model.
 */
#include "standins/TLDocumentInfoController.h"

#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Lists/ChooseSignerController.h"
#include "standins/StandInLog.h"
#include "standins/StepMenuControllers.h"

TLDocumentInfoController::TLDocumentInfoController(QObject* parent)
    : QObject(parent)
    , m_annotationsPanel(new AnnotationsPanelController(this))
    , m_chooseSigner(new ChooseSignerController(this))
    , m_documentInfo(new DocumentInfoController(this))
    , m_authorInfo(new AuthorDocInfoController(this))
{}

void TLDocumentInfoController::createParticipantController()
{
    StandInLog::record(QStringLiteral("createParticipantController"));
    // A repeated call is logged but ends here, so the pointer already published to QML stays the
    // same and no second signal goes out.
    if (m_participants)
        return;
    m_participants = new ManageParticipantsController(this);
    // Still null if setConnectivity has not run; that call then passes the probe on. Set before
    // the signal, so directly connected slots find it in place.
    m_participants->setConnectivity(m_connectivity);
    emit participantControllerChanged(m_participants);
}

void TLDocumentInfoController::subscribeToKernelEvents()
{
    StandInLog::record(QStringLiteral("subscribeToKernelEvents"));
}

void TLDocumentInfoController::setDocModel(const std::shared_ptr<DocumentModel>& model)
{
    m_authorInfo->setDocModel(model);
    m_documentInfo->setDocModel(model);
    if (m_participants)
        m_participants->setDocModel(model);
    m_annotationsPanel->setDocModel(model);
    m_chooseSigner->setDocModel(model);
}

void TLDocumentInfoController::setConnectivity(ConnectivityProbe* connectivity)
{
    m_connectivity = connectivity;
    if (m_participants)
        m_participants->setConnectivity(connectivity);
}
