#include "standins/TLDocumentInfoController.h"

#include "standins/StandInLog.h"
#include "standins/StepMenuControllers.h"

TLDocumentInfoController::TLDocumentInfoController(QObject* parent)
    : QObject(parent)
    , m_annotationsPanel(std::make_shared<AnnotationsPanelController>(this))
    , m_chooseSigner(std::make_shared<ChooseSignerController>(this))
    , m_documentInfo(std::make_shared<DocumentInfoController>(this))
    , m_authorInfo(std::make_shared<AuthorDocInfoController>(this))
{}

void TLDocumentInfoController::createParticipantController()
{
    StandInLog::record(QStringLiteral("createParticipantController"));
    m_participants = std::make_shared<ManageParticipantsController>(this);
}

void TLDocumentInfoController::subscribeToKernelEvents()
{
    StandInLog::record(QStringLiteral("subscribeToKernelEvents"));
}

AuthorDocInfoController* TLDocumentInfoController::authorDocInfoController() const
{
    return m_authorInfo.get();
}

DocumentInfoController* TLDocumentInfoController::documentInfoController() const
{
    return m_documentInfo.get();
}

ManageParticipantsController* TLDocumentInfoController::manageParticipantsController() const
{
    return m_participants.get();
}

AnnotationsPanelController* TLDocumentInfoController::annotationsPanelController() const
{
    return m_annotationsPanel.get();
}

ChooseSignerController* TLDocumentInfoController::chooseSignerController() const
{
    return m_chooseSigner.get();
}
