#pragma once

#include <memory>

#include <QObject>

class AnnotationsPanelController;
class AuthorDocInfoController;
class ChooseSignerController;
class DocumentInfoController;
class ManageParticipantsController;

/// Stand-in until the editor issue replaces it: the signatures the shell
/// uses; records each call in StandInLog. GUI thread.
class TLDocumentInfoController : public QObject, public std::enable_shared_from_this<TLDocumentInfoController>
{
    Q_OBJECT

public:
    /// Makes its four sub-controllers (annotations panel, choose signer,
    /// document info, author info), parent this, shared.
    explicit TLDocumentInfoController(QObject* parent = nullptr);

    /// Makes the participants controller; records "createParticipantController".
    void createParticipantController();
    /// Records "subscribeToKernelEvents".
    void subscribeToKernelEvents();

    [[nodiscard]] AuthorDocInfoController* authorDocInfoController() const;
    [[nodiscard]] DocumentInfoController* documentInfoController() const;
    /// Null until createParticipantController().
    [[nodiscard]] ManageParticipantsController* manageParticipantsController() const;
    [[nodiscard]] AnnotationsPanelController* annotationsPanelController() const;
    [[nodiscard]] ChooseSignerController* chooseSignerController() const;

private:
    std::shared_ptr<AnnotationsPanelController> m_annotationsPanel;
    std::shared_ptr<ChooseSignerController> m_chooseSigner;
    std::shared_ptr<DocumentInfoController> m_documentInfo;
    std::shared_ptr<AuthorDocInfoController> m_authorInfo;
    std::shared_ptr<ManageParticipantsController> m_participants;
};
