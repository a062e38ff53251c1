#pragma once

#include "Editor/TLAnnotationText.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

namespace CQ {
class Annotation;
class Event;
} // namespace CQ
class AnnotationsPanelController;
class AuthorDocInfoController;
class ChooseSignerController;
class ConnectivityProbe;
class ContactModel;
class DocumentInfoController;
class DocumentModel;
class KernelEventRelay;
class ManageParticipantsController;
class TLDocumentController;

/// The editor's step menu ("appController.infoController"): which step is
/// open, which one the menu recommends (the hint), the menu state of the
/// signed-in user (Prepeared: the author's draft; Signing: a signer's
/// document in signing; Signed: everyone else), the checks before sending and
/// the send itself, and the owner of a field chosen in the signer dialog.
///
/// The initial state is computed at construction from the bound model's
/// document: its state word, its author and the user's participant record. A
/// model without a document (or without a signed-in user number) starts in
/// Signed with hint and open step Finish and never calls the kernel.
///
/// Ownership, one owner per object: the application controller holds the
/// menu by shared pointer, without a QObject parent. The menu's sub-controllers
/// (annotations panel, summary, information panel, signer choice and the
/// participants step) are its QObject children and nothing else owns them;
/// writing a controller property accepts only the controller already held
/// (any other value is refused with a debug line), so QML can never hand in
/// an object for the menu to own. userInfo is owned by the menu.
///
/// Kernel events (FieldChanged, FieldAdded, FieldRemoved, ParticipantChanged, ParticipantInvited,
/// ParticipantRemoved, DocumentStateChanged of the bound document) come through a KernelEventRelay on the
/// remote eventer and the document manager (subscribeToKernelEvents); the work runs in the GUI-thread
/// handler, and not at all once the editor controller has gone. Local field edits reach the panel the same
/// way (the document manager broadcasts FieldChanged for them).
///
/// Sending: trySendDocument() saves on the GUI thread with the process's
/// preview provider (which never needs this thread), then checks; the send is
/// forceSendDocument(): readiness, then the document manager's finish, which
/// queues the document's DocumentStateChanged itself only after it succeeded.
///
/// Threads: GUI thread only. showWaitingWelcomeWindow() posts its signal to
/// this object's thread (queued); no pool task.
class TLDocumentInfoController final : public QObject,
                                       public std::enable_shared_from_this<TLDocumentInfoController>
{
    Q_OBJECT
    Q_PROPERTY(bool isMenuOpened READ isMenuOpened WRITE setIsMenuOpened NOTIFY menuOpenedChanged)
    Q_PROPERTY(TLDocumentInfoButton hintStep READ hintStep WRITE setHintStep NOTIFY hintStepChanged)
    Q_PROPERTY(TLDocumentInfoButton openedStep READ openedStep WRITE setOpenedStep NOTIFY openedStepChanged)
    Q_PROPERTY(TLDocumentInfoMenuState menuState READ menuState WRITE setMenuState NOTIFY menuStateChanged)
    Q_PROPERTY(ContactModel* userInfo READ userInfo WRITE setUserInfo NOTIFY userInfoChanged)
    Q_PROPERTY(QColor userColor READ userColor WRITE setUserColor NOTIFY userColorChanged)
    Q_PROPERTY(
        QObject* currentViewItem READ currentViewItem WRITE setCurrentViewItem NOTIFY currentViewItemChanged)
    Q_PROPERTY(ManageParticipantsController* participantController READ participantController WRITE
                   setParticipantController NOTIFY participantControllerChanged)
    Q_PROPERTY(AuthorDocInfoController* authorDocInfoController READ authorDocInfoController WRITE
                   setAuthorInfoController NOTIFY authorInfoControllerChanged)
    Q_PROPERTY(DocumentInfoController* documentInfoController READ documentInfoController WRITE
                   setDocumentInfoController NOTIFY documentInfoControllerChanged)
    Q_PROPERTY(ChooseSignerController* chooseSignerController READ chooseSignerController WRITE
                   setChooseSignerController NOTIFY chooseSignerControllerChanged)
    Q_PROPERTY(AnnotationsPanelController* annotationsPanelController READ annotationsPanelController WRITE
                   setAnnotationsPanelController NOTIFY annotationsPanelControllerChanged)

public:
    // Fixed underlying types: QML may write any number, which the menu then keeps as it is.
    enum TLDocumentInfoButton : int
    {
        NotChoosen = 0,
        Participants = 1,
        Annotations = 2,
        Finish = 3,
        Send = 4,
    };
    Q_ENUM(TLDocumentInfoButton)

    enum TLDocumentInfoMenuState : int
    {
        Prepeared = 0,
        Signing = 1,
        Signed = 2,
    };
    Q_ENUM(TLDocumentInfoMenuState)

    static constexpr const char* SaveFailedText = "Can't save document";
    static constexpr const char* IncompleteWarningText =
        "There are some incomplete annotations. Are you sure you want to send the document?";
    static constexpr const char* FillAllText = "You should fill all your annotations";
    static constexpr const char* TooLongAlertText =
        "A text you typed is too long for its box: shorten it before you finish";
    /// %1 the character, %2 its code point ("U+0E01").
    static constexpr const char* UndrawableAlertText =
        "A text you typed holds \u201C%1\u201D (%2), which cannot be drawn in a document: remove it "
        "before you finish";
    static constexpr const char* DateTooLargeAlertText =
        "A date box is too small for its date: make it larger before you send";
    static constexpr const char* DateBoxNotYoursAlertText =
        "A date box is too small for its date, and only the document's author could make it larger: "
        "the document cannot be sent";
    static constexpr const char* NotYoursAlertText =
        "A text someone else filled in cannot be drawn in the document as it shows: the document cannot "
        "be sent";
    static constexpr const char* StillOpeningAlertText =
        "The document is still opening: send it once its pages are shown";
    static constexpr const char* NotOpenedAlertText =
        "This document cannot be sent: its PDF file does not open. It may be damaged.";

    /// FieldChanged, FieldAdded, FieldRemoved, ParticipantChanged, ParticipantInvited, ParticipantRemoved,
    /// DocumentStateChanged.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    /// Over the editor controller (borrowed; the menu ignores events once it
    /// has gone) and the open document's model (shared). Makes the panel,
    /// summary, information panel and signer choice as children, sets the
    /// panel's editor and fill mode, userInfo, userColor and the initial state,
    /// then updateHintStep(). Only the panel gets the model yet (its first
    /// signer rows read the document).
    TLDocumentInfoController(TLDocumentController* editor, std::shared_ptr<DocumentModel> model,
                             QObject* parent = nullptr);
    /// Detaches the relay; userInfo and the children go with the menu.
    ~TLDocumentInfoController() override;

    /// A new participants step as a child (a previous one is deleted later);
    /// no signal.
    void createParticipantController();
    /// Hands the menu's model to the summary, the information panel, the
    /// participants step, the panel and the signer choice, in this order.
    void bindSubControllers();
    /// Handed to the participants step (borrowed; null: offline).
    void setConnectivity(ConnectivityProbe* connectivity);
    /// (Re)makes the relay for the bound document's identifier and attaches it
    /// to the remote eventer and the document manager; nothing without a
    /// document.
    void subscribeToKernelEvents();
    /// updateHintStep(), then the panel's onAnnotationChanged.
    void onAnnotationChanged(const CQ::Object::ID& annotationId);
    /// Gives field `annotationId` to `participant` (one undoable kernel step),
    /// then tells the panel and the editor controller (FieldChanged); an unknown field
    /// changes nothing.
    void setAnnotationOwner(const CQ::DocumentParticipant::ID& participant, const QString& annotationId);
    /// The relay's GUI-thread handler (public for tests that post events).
    void onKernelEvent(const CQ::Event& event);

    /// The user's role in the document: 1 author, 2 observer, 3 signer, 0
    /// unknown (no user number, no document, no record).
    [[nodiscard]] int currentUserRole() const;
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    // Tests.
    [[nodiscard]] bool listening() const;

    [[nodiscard]] bool isMenuOpened() const { return m_isMenuOpened; }
    [[nodiscard]] TLDocumentInfoButton hintStep() const { return m_hintStep; }
    [[nodiscard]] TLDocumentInfoButton openedStep() const { return m_openedStep; }
    [[nodiscard]] TLDocumentInfoMenuState menuState() const { return m_menuState; }
    /// Null when the user number could not be read.
    [[nodiscard]] ContactModel* userInfo() const { return m_userInfo.get(); }
    [[nodiscard]] QColor userColor() const { return m_userColor; }
    [[nodiscard]] QObject* currentViewItem() const { return m_currentViewItem; }
    [[nodiscard]] ManageParticipantsController* participantController() const { return m_participants; }
    [[nodiscard]] AuthorDocInfoController* authorDocInfoController() const { return m_authorInfo; }
    [[nodiscard]] DocumentInfoController* documentInfoController() const { return m_documentInfo; }
    [[nodiscard]] ChooseSignerController* chooseSignerController() const { return m_chooseSigner; }
    [[nodiscard]] AnnotationsPanelController* annotationsPanelController() const
    {
        return m_annotationsPanel;
    }

    void setIsMenuOpened(bool isMenuOpened);
    void setHintStep(TLDocumentInfoButton hintStep);
    void setOpenedStep(TLDocumentInfoButton openedStep);
    void setMenuState(TLDocumentInfoMenuState menuState);

    /// Readiness, then the document manager's finish; true when it finished
    /// (the menu state then advances).
    Q_INVOKABLE bool forceSendDocument();
    /// Hint Send only: save, then the checks (error or warning signals), then
    /// forceSendDocument(). False when nothing was sent.
    Q_INVOKABLE bool trySendDocument();
    Q_INVOKABLE void stepButtonClicked(TLDocumentInfoButton index);
    Q_INVOKABLE void incrementMenuState();
    Q_INVOKABLE void incrementHintIndex();
    /// Signer mode with nothing filled by the user yet (their dates fill themselves): showWelcomeWindow,
    /// queued.
    Q_INVOKABLE void showWaitingWelcomeWindow();

public slots:
    void setCurrentViewItem(QObject* currentViewItem);
    /// Only the controller held is accepted (nothing changes); others are refused.
    void setParticipantController(ManageParticipantsController* participantController);
    void setAnnotationsPanelController(AnnotationsPanelController* annotationsPanelController);
    void setAuthorInfoController(AuthorDocInfoController* authorDocInfoController);
    void setDocumentInfoController(DocumentInfoController* documentInfoController);
    void setChooseSignerController(ChooseSignerController* chooseSignerController);
    /// The signer dialog's choice: setAnnotationOwner.
    void onAnnotationSignerChosen(const CQ::DocumentParticipant::ID& contactId, QString annotationID);
    /// Only the model held is accepted; others are refused.
    void setUserInfo(ContactModel* userInfo);
    void setUserColor(QColor userColor);

signals:
    void menuOpenedChanged();
    void hintStepChanged();
    void openedStepChanged();
    void menuStateChanged();
    void annotationsMenuOpened();
    void participantsMenuOpened();
    void finishMenuOpened();
    void currentViewItemChanged(QObject* currentViewItem);
    void participantControllerChanged(ManageParticipantsController* participantController);
    void annotationsPanelControllerChanged(AnnotationsPanelController* annotationsPanelController);
    void authorInfoControllerChanged(AuthorDocInfoController* authorDocInfoController);
    void documentInfoControllerChanged(DocumentInfoController* documentInfoController);
    void chooseSignerControllerChanged(ChooseSignerController* chooseSignerController);
    void showWelcomeWindow();
    void userInfoChanged(ContactModel* userInfo);
    void userColorChanged(QColor userColor);
    void showErrorAlert(QString reason);
    void showSendWarningAlert(QString reason);
    /// forceSendDocument() sent the document named `name`.
    void documentSent(QString name);

private:
    void setInitialState();
    void updateHintStep();
    /// The signed-in user as (kind 1, number); false without one.
    [[nodiscard]] static bool currentUser(CQ::DocumentParticipant::ID& me);
    /// The document's state word; false without a document.
    [[nodiscard]] bool documentState(std::int64_t& state) const;
    /// Empty fields owned by `owner` (unowned ones not included); 0 without a
    /// document.
    [[nodiscard]] std::size_t emptyFieldsOf(const CQ::DocumentParticipant::ID& owner) const;
    /// The first field whose value the outputs would not draw as the editor shows it, and
    /// why; nothing when every one is. Covers every text and date field on every page of
    /// the document, whoever's it is (the outputs draw them all): set values, and in a
    /// draft also the boxes of unset dates (AnnotationsPanelController::checkValue).
    [[nodiscard]] std::optional<std::pair<std::shared_ptr<CQ::Annotation>, TLAnnotationText::ValueCheck>>
    firstValueNotDrawn() const;
    /// False, after showErrorAlert with the reason, while firstValueNotDrawn finds a field or
    /// the pages are not known (the document's file is opening or did not open).
    [[nodiscard]] bool allValuesDrawn(const CQ::DocumentParticipant::ID& me);
    /// Whether a refused write is logged; true when `offered` is `held`.
    [[nodiscard]] static bool acceptsOnly(const QObject* offered, const QObject* held, const char* property);

    QPointer<TLDocumentController> m_editor;
    std::shared_ptr<DocumentModel> m_docModel;
    bool m_isMenuOpened = false;
    TLDocumentInfoButton m_hintStep = NotChoosen;
    TLDocumentInfoButton m_openedStep = NotChoosen;
    TLDocumentInfoMenuState m_menuState = Signed;
    QPointer<QObject> m_currentViewItem;
    // Children (deleted by ~QObject).
    ManageParticipantsController* m_participants = nullptr;
    AnnotationsPanelController* m_annotationsPanel = nullptr;
    AuthorDocInfoController* m_authorInfo = nullptr;
    DocumentInfoController* m_documentInfo = nullptr;
    ChooseSignerController* m_chooseSigner = nullptr;
    ConnectivityProbe* m_connectivity = nullptr; // borrowed
    std::unique_ptr<ContactModel> m_userInfo;    // no parent; C++-owned for QML
    QColor m_userColor;
    std::unique_ptr<KernelEventRelay> m_relay;
};
