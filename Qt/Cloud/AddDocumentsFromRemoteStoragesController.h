#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/FileData.h"
#include "Cloud/FolderPathModel.h"
#include "Cloud/RemoteDocumentData.h"
#include "Cloud/RemoteDocumentsModel.h"
#include "Services/CriticalWork.h"
#include "Services/PoolTasks.h"
#include "records/Document.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

class DocumentFetcher;
class QWindow;

/// The controller behind the one dialog through which the user imports a PDF
/// from a cloud storage service, or uploads a document there ("Google
/// Drive", "OneDrive", "Box"; QML knows it as
/// "addDocumentsFromRemoteStoragesController").
///
/// Browsing. setController() picks the service's process-wide client.
/// authoriseIfNotAndLoadRootFolderContent() replaces the models by empty
/// ones, frees the record tree of the previous root listing, grants when
/// needed and lists the root. Only PDF files and the service's folders are
/// kept, in the order received; an identifier already in a folder is
/// dropped. A folder is listed from the service once per root listing: its
/// children list is set before the request, so a later visit shows what it
/// holds (empty after a failed listing) without asking again.
///
/// Files. A file that its listing gives as larger than a document may be
/// (DocumentActionsManager::MaxFileBytes) is refused before any request,
/// with TooLargeText naming it; a file whose listing gives no size (Box) is
/// downloaded with that limit: once more arrives the download ends, its
/// file is removed and TooLargeText names it.
/// Downloads and upload exports live in the private folder
/// filesFolder() (plain/cloud of the work folder, 0700), never elsewhere:
/// a download is named by the service's title made one safe file-name
/// component (fallback "document.pdf"), reserved there as a new 0600 file
/// under a unique name, and handed on to the document creator, which deletes
/// it. An upload exports the document to a unique 0600 file there, on the
/// export's own thread, and removes it after the upload's callback. The
/// remote name stays "<document name>.pdf".
///
/// Busy state: every operation that emits filesLoadingDidStart() ends with
/// exactly one filesLoadingDidEnd(). A failure the user should see emits
/// operationFailed(text) first (one of the texts below, or the client's
/// authorizationFailed text); an empty identifier and an unknown folder end
/// silently. fileUploadingToDriveDidEnd() means success only.
///
/// Lifetimes: the controller owns every record of the current tree and the
/// models (children of it). A replaced model is deleted later, after its
/// change signal; freeing a tree first deletes the replaced models still
/// alive, which point into it. A client callback holds the tree's generation:
/// one from an earlier tree only ends the busy state and never touches a
/// record. Callbacks hold the controller by QPointer; the clients live for
/// the process (tests replace them between cases).
///
/// Threads: GUI thread. The upload's document look-up runs on a pool task
/// and the export on the export's thread; both answer by posting to the GUI
/// thread. The destructor waits for the look-up task; an export still running
/// finds the controller gone and removes its file.
class AddDocumentsFromRemoteStoragesController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(RemoteDocumentsModel* documentsModel READ documentsModel NOTIFY documentsModelChanged)
    Q_PROPERTY(FolderPathModel* folderPathModel READ folderPathModel NOTIFY folderPathChaged)

public:
    /// The documents selected on the documents screen, first one first.
    using SelectionSource = std::function<std::vector<CQ::Document::ID>()>;
    /// Makes a document of the downloaded file at `path` and deletes the file
    /// (the main menu's createDocumentFromPath(path, true)).
    using DocumentCreator = std::function<void(const QString& path)>;
    /// Completion of an export: any thread; `ok` false or no file at the
    /// target is a failure.
    using ExportDone = std::function<void(bool ok, const std::string& targetPath)>;
    /// Exports the document `id` (all pages, fields drawn in) to `targetPath`
    /// and calls `done` once, from any thread.
    using Exporter =
        std::function<void(const CQ::Document::ID& id, const std::string& targetPath, ExportDone done)>;

    static constexpr const char* UnchosenName = "remote controller";
    static constexpr const char* PdfMimeType = "application/pdf";
    /// The private folder's name under the work folder's plain/.
    static constexpr const char* FilesFolderName = "cloud";
    static constexpr const char* DownloadFallbackName = "document.pdf";

    static constexpr const char* ListingFailedText = "Could not list the folder.";
    static constexpr const char* DownloadFailedText = "Could not download the file.";
    static constexpr const char* NoSelectionText = "Select a document to upload.";
    static constexpr const char* DocumentNotFoundText = "The document could not be found.";
    static constexpr const char* FetchFailedText = "The document's content could not be downloaded.";
    static constexpr const char* ExportFailedText = "The document could not be exported.";
    static constexpr const char* UploadFailedText = "The upload failed.";
    /// %1: the file's title.
    static constexpr const char* TooLargeText =
        "\u201C%1\u201D is larger than 100 MB and was not downloaded.";
    /// %1: the name the upload asked for. The service refused it because
    /// the folder holds a file of that name, which stays as it was.
    static constexpr const char* NameTakenText =
        "\u201C%1\u201D was not uploaded: this folder already holds a file of that name.";
    /// TooLargeText for `title`, made one line.
    [[nodiscard]] static QString tooLargeText(const QString& title);
    /// NameTakenText for `name`, made one line.
    [[nodiscard]] static QString nameTakenText(const QString& name);

    /// Empty models, no client, name UnchosenName; empties filesFolder() when
    /// the work folder is set. Made without a parent by the application.
    explicit AddDocumentsFromRemoteStoragesController(QObject* parent = nullptr);
    ~AddDocumentsFromRemoteStoragesController() override;

    [[nodiscard]] RemoteDocumentsModel* documentsModel() const { return m_documentsModel; }
    [[nodiscard]] FolderPathModel* folderPathModel() const { return m_folderPathModel; }

    /// The chosen client; null before setController().
    [[nodiscard]] BaseCloudController* cloudController() const { return m_cloudController.data(); }
    [[nodiscard]] const QString& folderMimeType() const { return m_folderMimeType; }
    /// Null before the first successful account look-up of a root listing.
    [[nodiscard]] RemoteDocumentData* rootFolder() const { return m_rootFolder; }
    /// Null until a root listing succeeded.
    [[nodiscard]] RemoteDocumentData* displayedFolder() const { return m_displayedFolder; }
    [[nodiscard]] const std::shared_ptr<DocumentFetcher>& documentFetcher() const
    {
        return m_documentFetcher;
    }
    [[nodiscard]] const CQ::Document::ID& documentToUploadId() const { return m_documentToUploadId; }

    /// Shell::PlainFolder::subfolder(FilesFolderName): made 0700 where
    /// missing; empty when there is no work folder.
    [[nodiscard]] static QString filesFolder();

    /// Where uploads take their document; none set: no selection.
    void setSelectionSource(SelectionSource selection);
    /// Where downloads go; none set: the file is removed and logged.
    void setDocumentCreator(DocumentCreator creator);
    /// The export of uploads; none set (the default): the PDF export
    /// helper's asynchronous exportDocument, pages 0 and 0, no highlight.
    void setExporter(Exporter exporter);

    Q_INVOKABLE void loadDocumentsListForFolderWithID(QString id);
    Q_INVOKABLE void authoriseIfNotAndLoadRootFolderContent();
    Q_INVOKABLE void loadParentFolderConent();
    Q_INVOKABLE void downloadFileWithIdAndCreateDocument(QString id);
    Q_INVOKABLE void uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
    /// Puts `appWindow` in front (stays-on-top set, then cleared; raised).
    Q_INVOKABLE void activateWindow(QWindow* appWindow);
    /// 1 OneDrive, 2 Box, any other value Google Drive: the client, its
    /// folder marker and name. Starts nothing; drops a grant still awaited
    /// for the previous client.
    Q_INVOKABLE void setController(int controller);
    Q_INVOKABLE QString getControllerName() const { return m_controllerName; }

public slots:
    /// Exports and uploads the remembered document (after its content is
    /// local); once per started upload.
    void uploadDocument();
    /// Empties filesFolder() (the application calls it after a logout).
    void clearFiles();

signals:
    void documentsModelChanged(RemoteDocumentsModel* documentsModel);
    void filesLoadingDidStart();
    void filesLoadingDidEnd();
    void folderPathChaged(FolderPathModel* theFolderPathModel);
    void authorizationInDriveDidEnd();
    /// An upload succeeded.
    void fileUploadingToDriveDidEnd();
    void fileDownloadingFromDriveDidEnd();
    /// What went wrong, for the user (see the class comment).
    void operationFailed(QString text);

private:
    /// The look-up's answer for an upload (pool task to GUI thread): the
    /// manager handed the document out, its PDF is local, its name.
    struct UploadSource
    {
        bool found = false;
        bool local = false;
        QString name;
    };

    // Browsing (AddDocumentsFromRemoteStoragesController.cpp).
    void loadRootFolderContent();
    void onAuthorizationFailed(const QString& text);
    void dropGrantWait();
    /// Starts the listing of `folder` (its children list set first).
    void listFolder(RemoteDocumentData* folder);
    /// Whether a listing's reply is to be used; when not (the tree was
    /// replaced since `generation`, or `call` failed) the loading is ended.
    [[nodiscard]] bool takesListingReply(std::uint64_t generation, QNetworkReply::NetworkError error,
                                         const QString& errorText, const char* call);
    /// The kept entries of `entries` as records under `folder`.
    void addKeptEntries(RemoteDocumentData* folder, const QList<FileData>& entries);
    void showFolder(RemoteDocumentData* folder);
    /// Stores the two models, emits both change signals, deletes the
    /// replaced ones later.
    void replaceModels(RemoteDocumentsModel* documents, FolderPathModel* path);
    /// Deletes the replaced models still alive and every record; a new
    /// generation starts.
    void freeTree();
    /// `text` (when not empty) as operationFailed, then filesLoadingDidEnd.
    void endLoading(const QString& text = QString());
    /// The displayed folder's child `id`; null when there is none.
    [[nodiscard]] const RemoteDocumentData* displayedChild(const QString& id) const;
    /// A new 0600 file in filesFolder() named `name` or a numbered variant;
    /// empty when none could be made.
    [[nodiscard]] static QString reserveFile(const QString& name);

    // Upload (AddDocumentsFromRemoteStoragesControllerUpload.cpp).
    void onSourceLookedUp(std::uint64_t upload, const UploadSource& source);
    void onFetchFailed();
    void startExport(const QString& documentName);
    void onExported(std::uint64_t upload, bool ok, const QString& target, const QString& remoteName);
    void disconnectFetcher();
    /// The upload ended, however: no upload runs.
    void endUpload();

    RemoteDocumentsModel* m_documentsModel = nullptr; // child
    FolderPathModel* m_folderPathModel = nullptr;     // child
    /// Replaced models not deleted yet (deleteLater); they point into the tree.
    QList<QPointer<QObject>> m_retired;
    /// Every record of the current tree.
    std::vector<std::unique_ptr<RemoteDocumentData>> m_records;
    RemoteDocumentData* m_rootFolder = nullptr;
    RemoteDocumentData* m_displayedFolder = nullptr;
    std::uint64_t m_treeGeneration = 0;
    QPointer<BaseCloudController> m_cloudController; // the process's client, not owned
    QString m_folderMimeType;
    QString m_controllerName = QString::fromLatin1(UnchosenName);
    QMetaObject::Connection m_grantAuthenticated;
    QMetaObject::Connection m_grantFailed;

    SelectionSource m_selection;
    DocumentCreator m_creator;
    Exporter m_exporter;
    std::shared_ptr<DocumentFetcher> m_documentFetcher;
    CQ::Document::ID m_documentToUploadId;
    /// The upload in progress: its number (0: none), folder and client.
    std::uint64_t m_upload = 0;
    /// Held while m_upload runs: closing would lose the upload.
    Shell::CriticalWork::Ticket m_uploadWork;
    std::uint64_t m_uploadsStarted = 0;
    bool m_awaitingContent = false;
    QString m_uploadFolderId;
    /// The document's name, from the look-up.
    QString m_uploadName;
    QPointer<BaseCloudController> m_uploadClient;
    // Declared last: waited for before the members above go.
    PoolTasks m_tasks;
};
