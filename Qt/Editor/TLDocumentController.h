#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/DocumentCreationListener.h"
#include "Creation/ResultActionType.h"
#include "Editor/PageImageCache.h"
#include "Editor/Printing/PrintingApi.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLItemFrame.h"
#include "foundation/Result.h"
#include "records/Document.h"

#include <cstdint>
#include <functional>
#include <memory>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

class DocumentModel;
class KernelEventRelay;
class PrintJob;
class QPrinter;
class QTemporaryDir;
class TLPageItem;
class TLPageRenderSession;
struct PrintServices;

namespace CQ {
class AnnotationStore;
class Event;
} // namespace CQ

/// The controller of the document open in the editor window ("appController.docController"):
/// binds the editor to the document's DocumentModel, hands its PDF to the render session and
/// turns page activity into render requests, keeps the page images (PageImageCache), the view's
/// geometry and the registry of page items, creates, removes and relays fields, runs sign-help,
/// undo, redo, save and use-template.
///
/// Page registry: page index -> QPointer<TLPageItem>. A page item registers when its page index
/// is set and unregisters itself in its destructor, so nothing reaches a destroyed item; an entry
/// whose pointer went null counts as absent.
///
/// Kernel events (FieldAdded, FieldChanged, FieldRemoved, DocumentRemoved) come only through a
/// KernelEventRelay made by setDocModel, registered with the remote eventer and the document manager, removed
/// by the next setDocModel and by the destructor. The relay copies each event and posts it to this object on
/// the GUI thread; accepted() decides there from the event alone (its flag and document identifier against
/// the identifier copied at setDocModel), never from the model.
///
/// Images: onImageReady stores the image once converted in the cache, gives it to the
/// registered page item (imageZoom, image) and emits imageChanged; a page the cache evicts is
/// forgotten by the render session, so it renders again when shown. A page item that registers
/// gets its cached image at once. A page asked for by its thumbnail alone (requestThumbnail) renders
/// at the quick first zoom; its image is cached without an item, and imageChanged tells the
/// thumbnail. The second request for a page shown at an old zoom is posted
/// queued to this object (GUI thread), never run on a pool thread.
///
/// Opening (setDocModel): the user's own unset dates of a document being signed are filled with
/// today (fillUnsetDates), then the field history is cleared: a document just opened has
/// nothing to undo.
///
/// Field rectangles: the drag and resize of a frame write nothing to the kernel; the release
/// calls TLAnnotationItem::updateKernelRect once.
///
/// save(): queues the document manager's save with the process's preview provider on the
/// process's DocumentSaveQueue and returns at once; saved() follows on the GUI thread while this
/// controller lives (a controller destroyed first drops it; the save goes on). A removal of the
/// bound document (Relay::Close) drops its saves still waiting.
///
/// Printing: onPrintClicked() starts one PrintJob (the export into this controller's private
/// print folder, then the dialog; accepted, the job's print thread). One job at a time: a new
/// print first joins the previous job; a click while the dialog is up does nothing. The
/// printing properties are written here on the GUI thread, from the job's posted signals. The
/// printer, the print folder and the services live as long as the controller; the destructor
/// aborts and joins the job first (stopPrinting()), so closing the editor waits for at most the
/// page being drawn, then the folder and its exports go. The printer and the system dialog come
/// from the printing module (PrintingApi.h), opened at the first print; when it cannot be opened
/// the click ends with printFailed() and the loader's reason in the log.
///
/// Threads: GUI thread only (the relay and the print job post here).
class TLDocumentController : public DocumentCreationListener,
                             public std::enable_shared_from_this<TLDocumentController>
{
    Q_OBJECT
    Q_PROPERTY(bool isEditable READ isEditable NOTIFY isEditableChanged)
    Q_PROPERTY(DocumentModel* docModel READ docModel NOTIFY docModelChanged)
    Q_PROPERTY(bool isPDFValid READ isPDFValid NOTIFY isPDFValidChanged)
    /// The bound document's PDF is being opened (off the GUI thread): neither valid nor failed yet.
    Q_PROPERTY(bool isPDFOpening READ isPDFOpening NOTIFY isPDFOpeningChanged)
    /// Computed on each read: a model is bound, the session gives a user number and the
    /// document's author is that user (kind 1).
    Q_PROPERTY(bool isAuthor READ isAuthor NOTIFY isAuthorChanged)
    Q_PROPERTY(double documentScale READ documentScale WRITE setDocumentScale NOTIFY documentScaleChanged)
    Q_PROPERTY(double documentWidth READ documentWidth WRITE setDocumentWidth NOTIFY documentWidthChanged)
    Q_PROPERTY(TLItemFrame* currentActiveAnnotation READ currentActiveAnnotation WRITE
                   setCurrentActiveAnnotation NOTIFY currentActiveAnnotationChanged)
    Q_PROPERTY(QString currentAnnotationId READ currentAnnotationId NOTIFY currentAnnotationIdChanged)
    Q_PROPERTY(
        TLItemFrame* nextAnnotation READ nextAnnotation WRITE setNextAnnotation NOTIFY nextAnnotationChanged)
    Q_PROPERTY(QString nextAnnotationId READ nextAnnotationId NOTIFY nextAnnotationIdChanged)
    Q_PROPERTY(bool isSignHelpMode READ isSignHelpMode WRITE setIsSignHelpMode NOTIFY isSignHelpModeChanged)
    Q_PROPERTY(
        int currentPageIndex READ currentPageIndex WRITE setCurrentPageIndex NOTIFY currentPageIndexChanged)
    Q_PROPERTY(QRectF viewportRect READ viewportRect WRITE setViewportRect NOTIFY viewportRectChanged)
    /// A print job was accepted and has not ended.
    Q_PROPERTY(bool isDocumentPrinting READ isDocumentPrinting NOTIFY isDocumentPrintingChanged)
    /// The 1-based number of the page being printed; 0 before the first page of a print. Kept
    /// after the print until the next one starts.
    Q_PROPERTY(
        int currentPrintingPageNumber READ currentPrintingPageNumber NOTIFY currentPrintingPageNumberChanged)

public:
    /// Entries of the field context menu.
    enum AnnotationContextIndex
    {
        AnnotationContextEdit = 0,
        AnnotationContextFont = 1,
        AnnotationContextChangeParticipant = 2,
        AnnotationContextDelete = 3,
        AnnotationContextBold = 4,
        AnnotationContextItalic = 5,
        AnnotationContextAAdd = 6,
        AnnotationContextASub = 7,
    };
    Q_ENUM(AnnotationContextIndex)

    /// What a delivered kernel event asks of the editor.
    enum class Relay
    {
        Ignore,
        Annotation, ///< FieldAdded, FieldChanged, FieldRemoved of the bound document with the flag clear
        Close,      ///< DocumentRemoved
    };

    /// Tests: sees every render request this controller makes (before the session's filter).
    using RequestObserver = std::function<void(int pageIndex, double zoom)>;

    /// Over the process's render session (QML's creator and the application controller).
    explicit TLDocumentController(QObject* parent = nullptr);
    /// Over `session` (borrowed; tests give their own).
    TLDocumentController(TLPageRenderSession* session, QObject* parent);
    /// Stops printing (stopPrinting()), detaches from the actions manager, removes the relay,
    /// forgets the page items, removes the print folder; does not stop the render session (the
    /// caller does).
    ~TLDocumentController() override;

    /// Binds `model` (the same model again: nothing); see the class comment. A model without a
    /// document binds nothing kernel-side (no PDF, no relay) and emits docModelChanged.
    void setDocModel(std::shared_ptr<DocumentModel> model);
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    /// The bound document; null without one.
    [[nodiscard]] std::shared_ptr<CQ::Document> document() const;
    /// Its annotation store; null without a document or content.
    [[nodiscard]] std::shared_ptr<CQ::AnnotationStore> annotationStore() const;
    [[nodiscard]] TLPageRenderSession* renderSession() const { return m_session; }

    [[nodiscard]] bool isEditable() const { return m_isEditable; }
    [[nodiscard]] bool isPDFValid() const { return m_isPDFValid; }
    [[nodiscard]] bool isPDFOpening() const { return m_isPDFOpening; }
    [[nodiscard]] bool isAuthor() const;
    [[nodiscard]] double documentScale() const { return m_documentScale; }
    [[nodiscard]] double documentWidth() const { return m_documentWidth; }
    [[nodiscard]] TLItemFrame* currentActiveAnnotation() const { return m_currentActiveAnnotation; }
    [[nodiscard]] QString currentAnnotationId() const { return m_currentAnnotationId; }
    [[nodiscard]] TLItemFrame* nextAnnotation() const { return m_nextAnnotation; }
    [[nodiscard]] QString nextAnnotationId() const { return m_nextAnnotationId; }
    [[nodiscard]] bool isSignHelpMode() const { return m_isSignHelpMode; }
    [[nodiscard]] int currentPageIndex() const { return m_currentPageIndex; }
    [[nodiscard]] QRectF viewportRect() const { return m_viewportRect; }
    [[nodiscard]] bool isDocumentPrinting() const { return m_isDocumentPrinting; }
    [[nodiscard]] int currentPrintingPageNumber() const { return m_currentPrintingPageNumber; }

    /// The page size in points; (-1, -1) without an open PDF.
    Q_INVOKABLE QSizeF pageSize(int pageIndex) const;
    /// requestPage(page, 0.25) while no item with an image is registered for the page, else
    /// (page, documentScale).
    Q_INVOKABLE void setPageActivationIndex(int pageIndex);
    /// setPageActivationIndex for a registered page only.
    Q_INVOKABLE void setPageVisualizationIndex(int pageIndex);
    /// The page's cached image scaled to `width` pixels (aspect ratio kept), for the page
    /// list's thumbnails: a small copy, so a thumbnail never keeps a full page image alive
    /// after the cache dropped it. An invalid value (null in QML) while the page has no cached
    /// image or for a width < 1.
    Q_INVOKABLE QVariant pageThumbnail(int pageIndex, int width) const;
    /// For a thumbnail shown while its page has no cached image: requests the page at the
    /// quick first zoom (0.25), whether or not the page is in view; imageChanged follows.
    Q_INVOKABLE void requestThumbnail(int pageIndex);
    /// A field of `type` owned by the user, centred in the visible part of the current page
    /// (the whole page when no item is registered for it), kept on the page and off the
    /// top-left corners of the page's other fields (EditorGeometry::newFieldRect): 9 without a
    /// user number, the store's result otherwise; on Ok `outId` holds its identifier and
    /// annotationChanged(FieldAdded) is emitted.
    CQ::Result createAnnotation(TLAnnotationItem::AnnotationTypes type, QString& outId);
    /// QML's form of createAnnotation: the new identifier, "" on failure.
    Q_INVOKABLE QString createAnnotation(int type);
    Q_INVOKABLE void createAnnotationAndDisplayChooseAnnotationOwnerPanel(int type);
    /// Removes the field as one undoable step (selection cleared first when it is the
    /// selected one); annotationChanged(FieldRemoved, id, false, page) on Ok. An identifier that is not
    /// 32 hex digits does nothing.
    Q_INVOKABLE void removeAnnotation(QString annoId);
    Q_INVOKABLE void goToPage(int pageIndex, QString annoId = QString());
    /// The page of field `annoId`; -1 when the bound document has no such field.
    Q_INVOKABLE int annotationPage(const QString& annoId) const;
    /// Starts the save (see the class comment); returns before it runs.
    Q_INVOKABLE void save();
    /// The signer's Start: leads to their first field still to fill (nextAnnotationId names it;
    /// QML brings it into view and marks it). With sign-help mode on the lead goes on from field
    /// to field; without it, it ends once that field is filled (or is no longer theirs to fill).
    Q_INVOKABLE void startSigning();

    /// Page items (TLPageItem only): maps `pageIndex` to `item` (replacing another) and hands
    /// it the page's cached image at once.
    void registerPage(TLPageItem* item, int pageIndex);
    /// Removes every entry that maps to `item` (also called by its destructor).
    void unregisterPage(TLPageItem* item);
    /// The live item registered for the page; null when none.
    [[nodiscard]] TLPageItem* pageItem(int pageIndex) const;

    /// Replaces the image cache's budget (the setting's value at construction); evicted
    /// pages are forgotten by the render session.
    void setImageCacheBudget(qint64 bytes);
    [[nodiscard]] const PageImageCache& imageCache() const { return m_images; }
    void setRequestObserver(RequestObserver observer);

    /// Replaces what printing uses (tests; the constructor takes PrintServices::fromProcess()).
    /// Before the first print only: the printer and the folder are made from them then.
    void setPrintServices(PrintServices services);
    /// Aborts the running print job and waits for its thread (at most the page being drawn); a
    /// file it was printing to is not left, and the log says the print was stopped.
    /// isDocumentPrinting is false afterwards. The exit routine and the destructor call it.
    void stopPrinting();
    /// This controller's private print folder; empty before the first print or when it could
    /// not be made.
    [[nodiscard]] QString printFolder() const;

    /// The decision on one kernel event for the document `bound` (pure; see Relay).
    [[nodiscard]] static Relay relayDecision(const CQ::Event& event, const CQ::Document::ID& bound);
    /// The relay's GUI-thread handler (public for tests that post events without a kernel).
    void onKernelEvent(const CQ::Event& event);

signals:
    void canUndoChanged();
    void canRedoChanged();
    void canSendChanged();
    void closedWindow();
    /// A save() ended (true: stored). Not emitted for a save superseded by a later one.
    void saved(bool ok);
    /// Declared for QML; never emitted.
    void showDocumentEditor(CQ::Document::ID documentId);
    void updateScrollPosition(int pageIndex);
    void annotationChanged(uint eventType, QString annotationId, bool isRemoteEvent, int pageIndex = -1);
    void shouldChoseOwnerForAnnotation(QString annotationId);
    void imageChanged(int pageIndex, QImage image);
    /// Emitted by QML (a page's rows loaded, a field added, removed or released).
    void pageReady(int pageIndex);
    void documentScaleChanged(double documentScale);
    void docModelChanged(DocumentModel* docModel);
    void currentActiveAnnotationChanged(TLItemFrame* currentActiveAnnotation);
    void currentPageIndexChanged(int currentPageIndex);
    void viewportRectChanged(QRectF viewportRect);
    void currentAnnotationIdChanged(QString currentAnnotationId);
    void isEditableChanged(bool isEditable);
    void nextAnnotationIdChanged(QString nextAnnotationId);
    void nextAnnotationChanged(TLItemFrame* nextAnnotation);
    void isSignHelpModeChanged(bool isSignHelpMode);
    /// startSigning found a field to lead to: the view brings nextAnnotationId's field into view.
    void leadToNextRequested();
    void isPDFValidChanged(bool isPDFValid);
    void isPDFOpeningChanged(bool isPDFOpening);
    /// Declared for QML; never emitted.
    void isAuthorChanged(bool isAuthor);
    void documentWidthChanged(double documentWidth);
    void isDocumentPrintingChanged(bool isDocumentPrinting);
    void currentPrintingPageNumberChanged(int currentPrintingPageNumber);
    /// A print could not start (the printing module could not be loaded) or failed on its way;
    /// `text` is for the user and names the document and why.
    void printFailed(QString text);
    /// A print ended: printed (to the printer, or to the file it names) or stopped by the user;
    /// `text` is for the user and names the document.
    void printFinished(QString text);

public slots:
    /// Undo (redo) of the annotation store; canUndoChanged and canRedoChanged only on Ok.
    void onUndoClicked();
    void onRedoClicked();
    /// Starts a print: the export, then the print dialog (see the class comment). Nothing
    /// without a bound document or while the dialog of an earlier click is up.
    void onPrintClicked();
    /// Asks the running print job to stop before its next page (also ends its wait for the
    /// export).
    void onPrintAbortClicked();
    /// A document from the bound template, opened in the editor (AddAndOpen).
    void onUseClicked();
    void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) override;
    void onDocumentCreationError(DocumentActionsManager::Error error) override;
    void documentStatusChanged();
    /// The session's open of the bound document's PDF ended.
    void onDocumentOpened(bool ok);
    void onAnnotationChanged(uint eventType, QString annotationId, bool isRemoteEvent, int pageIndex = -1);
    void onImageReady(int pageIndex, double zoom, QImage img);
    void setDocumentScale(double documentScale);
    void setCurrentActiveAnnotation(TLItemFrame* frame);
    void setCurrentPageIndex(int currentPageIndex);
    void setViewportRect(QRectF viewportRect);
    void setNextAnnotation(TLItemFrame* nextAnnotation);
    void setIsSignHelpMode(bool isSignHelpMode);
    void setDocumentWidth(double documentWidth);

private:
    void requestPage(int pageIndex, double zoom);
    void subscribe(const CQ::Document::ID& bound);
    void unsubscribe();
    void forgetEvicted(const std::vector<int>& pages);
    void setNextAnnotationId(const QString& id);
    /// On a document being signed, the user's own unset date fields that the user may fill
    /// get today's date, so what they show (today) is what the document holds.
    void fillUnsetDates();
    /// The next-field search: in sign-help mode, and for the one lead of startSigning.
    void findNextAnnotation();
    /// The signed-in user's number; false when the session gives none.
    [[nodiscard]] static bool currentUser(std::int64_t& userId);
    /// The printer, made by the services (else by the printing module) at first use.
    QPrinter& printer(const PrintingModule::Api& printing);
    /// The path of the next export in the print folder (made at first use); empty when the
    /// folder cannot be made.
    [[nodiscard]] QString nextExportPath();
    /// The document's name as one safe file-name component ("document" when it has none).
    [[nodiscard]] QString documentFileName() const;
    /// The document's name on one line in quotes, as the print's messages give it.
    [[nodiscard]] QString printedName() const;
    void onPrintDialogDone(std::uint64_t jobNumber, bool accepted);
    void onPrintJobFinished(std::uint64_t jobNumber);
    void setIsDocumentPrinting(bool isDocumentPrinting);
    void setCurrentPrintingPageNumber(int currentPrintingPageNumber);

    TLPageRenderSession* m_session; // borrowed
    QHash<int, QPointer<TLPageItem>> m_pages;
    std::shared_ptr<DocumentModel> m_docModel;
    CQ::Document::ID m_boundId; // copied at setDocModel
    double m_documentScale = 1.0;
    double m_documentWidth = 0.0;
    QRectF m_viewportRect;
    int m_currentPageIndex = 0;
    QPointer<TLItemFrame> m_currentActiveAnnotation;
    QString m_currentAnnotationId;
    QPointer<TLItemFrame> m_nextAnnotation;
    QString m_nextAnnotationId;
    bool m_isSignHelpMode = false;
    bool m_leadOnce = false; // startSigning's lead without sign-help mode
    bool m_isPDFValid = false;
    bool m_isPDFOpening = false;
    bool m_isEditable = false;
    std::shared_ptr<DocumentActionsManager> m_actions;
    std::shared_ptr<KernelEventRelay> m_relay;
    PageImageCache m_images;
    RequestObserver m_requestObserver;

    // Printing. The job borrows the printer: it is declared after it and reset first.
    std::unique_ptr<PrintServices> m_printServices;
    PrintingModule::PrinterHandle m_printer;
    std::unique_ptr<QTemporaryDir> m_printFolder;
    std::unique_ptr<PrintJob> m_printJob;
    std::uint64_t m_printJobCount = 0;
    bool m_printDialogOpen = false;
    bool m_isDocumentPrinting = false;
    int m_currentPrintingPageNumber = 0;
};
