#pragma once

#include <memory>

#include <QObject>

class AnnotationsPanelController;
class AuthorDocInfoController;
class ChooseSignerController;
class ConnectivityProbe;
class DocumentInfoController;
class DocumentModel;
class ManageParticipantsController;

/// Stand-in until the editor's step menu replaces it: makes the editor's step
/// controllers (the participants, summary, information panel and signer choice
/// controllers for real, the annotations panel as a stand-in) as its
/// QObject children, their only owner, and publishes them to QML. Records its
/// own calls in StandInLog. GUI thread.
class TLDocumentInfoController : public QObject, public std::enable_shared_from_this<TLDocumentInfoController>
{
    Q_OBJECT
    Q_PROPERTY(ManageParticipantsController* participantController READ manageParticipantsController NOTIFY
                   participantControllerChanged)
    Q_PROPERTY(AuthorDocInfoController* authorDocInfoController READ authorDocInfoController CONSTANT)
    Q_PROPERTY(DocumentInfoController* documentInfoController READ documentInfoController CONSTANT)
    Q_PROPERTY(
        AnnotationsPanelController* annotationsPanelController READ annotationsPanelController CONSTANT)
    Q_PROPERTY(ChooseSignerController* chooseSignerController READ chooseSignerController CONSTANT)

public:
    /// Makes its four sub-controllers (annotations panel, choose signer,
    /// document info, author info) as children.
    explicit TLDocumentInfoController(QObject* parent = nullptr);

    /// Makes the participants controller (once) as a child; records
    /// "createParticipantController"; emits participantControllerChanged.
    void createParticipantController();
    /// Records "subscribeToKernelEvents".
    void subscribeToKernelEvents();
    /// setDocModel on every sub-controller, in the order: author info,
    /// document info, participants, annotations panel, choose signer.
    void setDocModel(const std::shared_ptr<DocumentModel>& model);
    /// Handed to the participants controller (borrowed).
    void setConnectivity(ConnectivityProbe* connectivity);

    [[nodiscard]] AuthorDocInfoController* authorDocInfoController() const { return m_authorInfo; }
    [[nodiscard]] DocumentInfoController* documentInfoController() const { return m_documentInfo; }
    /// Null until createParticipantController().
    [[nodiscard]] ManageParticipantsController* manageParticipantsController() const
    {
        return m_participants;
    }
    [[nodiscard]] AnnotationsPanelController* annotationsPanelController() const
    {
        return m_annotationsPanel;
    }
    [[nodiscard]] ChooseSignerController* chooseSignerController() const { return m_chooseSigner; }

signals:
    void participantControllerChanged(ManageParticipantsController* participantController);

private:
    // Children: deleted by ~QObject.
    AnnotationsPanelController* m_annotationsPanel;
    ChooseSignerController* m_chooseSigner;
    DocumentInfoController* m_documentInfo;
    AuthorDocInfoController* m_authorInfo;
    ManageParticipantsController* m_participants = nullptr;
    ConnectivityProbe* m_connectivity = nullptr; // borrowed
};
