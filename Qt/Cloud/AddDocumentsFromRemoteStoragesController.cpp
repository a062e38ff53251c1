/*
 * Lets the user browse the folders of one of three cloud services and turns a chosen file into a
 * local copy handed to the document creator. setController() picks the client, then
 * authoriseIfNotAndLoadRootFolderContent() empties the view, obtains the grant if needed and lists
 * the root. The folder tree is owned by m_records, while the two models and the displayed folder
 * point into it without owning, so models are always replaced before the tree is freed. Replies
 * arrive later through callbacks; a tree generation number tells listing replies for a freed tree
 * from current ones. Browsing and downloading announce their start, and endLoading() closes them.
 */
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"

#include "Cloud/BoxApiController.h"
#include "Cloud/DocumentFetcher.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "Creation/DocumentActionsManager.h"
#include "Services/PlainFolder.h"
#include "Services/TLSettings.h"

#include <utility>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWindow>
#include <QtGlobal>

namespace {

using Controller = AddDocumentsFromRemoteStoragesController;

// At most this many numbered variants of one name are tried.
constexpr int MaxNameVariants = 1000;
// The longest file-name component the file systems in use take.
constexpr int MaxNameBytes = 255;

} // namespace

// Both models exist from the start, empty, so the view has something to bind to before a service
// is chosen.
AddDocumentsFromRemoteStoragesController::AddDocumentsFromRemoteStoragesController(QObject* parent)
    : QObject(parent)
    , m_documentsModel(new RemoteDocumentsModel(this))
    , m_folderPathModel(new FolderPathModel(this))
    , m_documentFetcher(DocumentFetcher::create())
{}

// The tasks are waited for first, while the members are still alive; only then are the connections
// cut. Cloud callbacks still outstanding hold a QPointer, find it null afterwards and leave the
// object alone.
AddDocumentsFromRemoteStoragesController::~AddDocumentsFromRemoteStoragesController()
{
    m_tasks.waitForAll();
    dropGrantWait();
    disconnectFetcher();
}

// The answer can be empty when there is no usable folder; reserveFile() and clearFiles() both
// check for that and do nothing.
QString AddDocumentsFromRemoteStoragesController::filesFolder()
{
    return Shell::PlainFolder::subfolder(QString::fromLatin1(FilesFolderName));
}

void AddDocumentsFromRemoteStoragesController::setSelectionSource(SelectionSource selection)
{
    m_selection = std::move(selection);
}

// Without a creator, a finished download has no use and its file is removed again.
void AddDocumentsFromRemoteStoragesController::setDocumentCreator(DocumentCreator creator)
{
    m_creator = std::move(creator);
}

void AddDocumentsFromRemoteStoragesController::setExporter(Exporter exporter)
{
    m_exporter = std::move(exporter);
}

// The service choice ------------------------------------------------------

void AddDocumentsFromRemoteStoragesController::setController(int controller)
{
    // A grant still awaited belongs to the service chosen before. Left connected, its late answer
    // would start a listing with the newly chosen client.
    dropGrantWait();
    // Each service has its own MIME type for folders, which addKeptEntries() compares against, so
    // client and type must change together. Values other than 1 and 2, such as 0, select Google
    // Drive. The tree on display is not touched here; authoriseIfNotAndLoadRootFolderContent()
    // replaces it.
    switch (controller) {
    case 1:
        m_cloudController = OneDriveApiController::instance();
        m_folderMimeType = QString::fromLatin1(OneDriveApiController::FolderMimeType);
        m_controllerName = QStringLiteral("OneDrive");
        break;
    case 2:
        m_cloudController = BoxApiController::instance();
        m_folderMimeType = QString::fromLatin1(BoxApiController::FolderMimeType);
        m_controllerName = QStringLiteral("Box");
        break;
    default:
        m_cloudController = GoogleDriveApiController::instance();
        m_folderMimeType = QString::fromLatin1(GoogleDriveApiController::FolderMimeType);
        m_controllerName = QStringLiteral("Google Drive");
        break;
    }
}

void AddDocumentsFromRemoteStoragesController::authoriseIfNotAndLoadRootFolderContent()
{
    BaseCloudController* const client = m_cloudController.data();
    if (!client) {
        qDebug("authoriseIfNotAndLoadRootFolderContent: no service chosen");
        return;
    }
    // The replaced models go first: they point into the tree freed next.
    replaceModels(new RemoteDocumentsModel(this), new FolderPathModel(this));
    // Frees the old records and also raises the generation, so that replies to listings of the
    // previous tree are dropped when they arrive.
    freeTree();
    if (client->status() == QAbstractOAuth::Status::Granted) {
        loadRootFolderContent();
        return;
    }
    // When the user asks again before the first grant was answered, the earlier pair of
    // connections would otherwise stay and one answer would load the root twice.
    dropGrantWait();
    m_grantAuthenticated = connect(client, &BaseCloudController::authenticated, this,
                                   &AddDocumentsFromRemoteStoragesController::loadRootFolderContent);
    m_grantFailed = connect(client, &BaseCloudController::authorizationFailed, this,
                            &AddDocumentsFromRemoteStoragesController::onAuthorizationFailed);
    // Called after both connections are made, so an answer given within the call is not missed.
    client->grant();
}

void AddDocumentsFromRemoteStoragesController::onAuthorizationFailed(const QString& text)
{
    // No busy state was started: the text only.
    dropGrantWait();
    emit operationFailed(text);
}

// May be called at any time: disconnecting an empty connection handle does nothing, and the
// handles are emptied afterwards.
void AddDocumentsFromRemoteStoragesController::dropGrantWait()
{
    disconnect(m_grantAuthenticated);
    disconnect(m_grantFailed);
    m_grantAuthenticated = {};
    m_grantFailed = {};
}

// Browsing ----------------------------------------------------------------

void AddDocumentsFromRemoteStoragesController::loadRootFolderContent()
{
    emit filesLoadingDidStart();
    // The wait ends with the first success. If the connection stayed, a later authentication of
    // the same client would throw the user back to the root folder.
    dropGrantWait();
    emit authorizationInDriveDidEnd();
    BaseCloudController* const client = m_cloudController.data();
    if (!client) {
        endLoading(QString::fromLatin1(ListingFailedText));
        return;
    }
    // The number is captured by value and compared when the reply arrives; freeTree() may have
    // raised it in between.
    const std::uint64_t generation = m_treeGeneration;
    const QPointer<Controller> self(this);
    client->aboutInfo([self, generation](QNetworkReply::NetworkError error, const QString& errorText,
                                         const QString& displayName, const QString& email,
                                         const QString& rootFolderId) {
        // The order of the two tests matters: the QPointer must be checked before anything is
        // called through it. A refused reply has already ended the loading inside
        // takesListingReply().
        if (!self || !self->takesListingReply(generation, error, errorText, "aboutInfo()"))
            return;
        qDebug() << "aboutInfo(): success!" << displayName << email << rootFolderId;
        // The root record gets an identifier but no parent. showFolder() recognises the root by
        // that and gives it an empty breadcrumb.
        auto root = std::make_unique<RemoteDocumentData>();
        root->setId(rootFolderId);
        self->m_rootFolder = root.get();
        // Moving the unique_ptr hands over ownership without moving the record, so m_rootFolder
        // keeps pointing at it, even when the vector grows.
        self->m_records.push_back(std::move(root));
        // A failed root listing shows nothing: the view stays empty.
        self->listFolder(self->m_rootFolder);
    });
}

void AddDocumentsFromRemoteStoragesController::listFolder(RemoteDocumentData* folder)
{
    // Set before the request: a later visit shows what it holds (empty while
    // the listing runs or after it failed) and never asks again.
    folder->setChildren({});
    BaseCloudController* const client = m_cloudController.data();
    if (!client) {
        endLoading(QString::fromLatin1(ListingFailedText));
        return;
    }
    const std::uint64_t generation = m_treeGeneration;
    const QPointer<Controller> self(this);
    // The bare folder pointer is only good as long as its tree lives, which is why the generation
    // is tested before it is used.
    client->searchFilesInFolder(folder->id(), [self, generation, folder](QNetworkReply::NetworkError error,
                                                                         const QString& errorText,
                                                                         const QList<FileData>& entries) {
        // Not taken, `folder` may belong to a freed tree.
        if (!self || !self->takesListingReply(generation, error, errorText, "searchFilesInFolder()"))
            return;
        qDebug() << "searchFilesInFolder(): success!"
                 << "Files count: " << entries.size();
        // The entries go in before the folder is shown, because showFolder() builds the new model
        // from the folder's children at that moment.
        self->addKeptEntries(folder, entries);
        self->showFolder(folder);
        self->endLoading();
    });
}

// The common gate for listing replies. On true the caller goes on and the loading is still open;
// on false it has been ended here and the caller only returns.
bool AddDocumentsFromRemoteStoragesController::takesListingReply(std::uint64_t generation,
                                                                 QNetworkReply::NetworkError error,
                                                                 const QString& errorText, const char* call)
{
    // Tested before the error, so a failure of an abandoned listing shows no message. For example,
    // a listing asked for in generation 3 and answered after a restart made it 4 is dropped
    // without a text, whether it succeeded or not.
    if (generation != m_treeGeneration) {
        endLoading();
        return false;
    }
    if (error != QNetworkReply::NoError) {
        qDebug() << call << "failure with error: " << errorText;
        endLoading(QString::fromLatin1(ListingFailedText));
        return false;
    }
    return true;
}

void AddDocumentsFromRemoteStoragesController::addKeptEntries(RemoteDocumentData* folder,
                                                              const QList<FileData>& entries)
{
    for (const FileData& entry : entries) {
        // Only folders and PDF files become records; other entries are skipped and never appear in
        // the view. The record itself is owned by m_records, while the folder's child list refers
        // to it by pointer.
        const bool isFolder = entry.mimeType == m_folderMimeType;
        if (!isFolder && entry.mimeType != QLatin1String(PdfMimeType))
            continue;
        // The parent is set without adding; addChild() tells whether it is kept
        // (a second entry of an identifier is destroyed at once).
        auto record = std::make_unique<RemoteDocumentData>(entry.name, QString(), entry.id, QString(), false,
                                                           isFolder, 0.0F, false, folder, nullptr);
        // The size is kept so that a download can be refused up front; see
        // downloadFileWithIdAndCreateDocument().
        record->setSize(entry.size);
        if (folder->addChild(record.get()))
            m_records.push_back(std::move(record));
    }
}

// Shows a folder from what the tree already holds, without any request. The breadcrumb is the
// ancestors followed by the folder itself, without the root: inside root > Contracts > Signed it
// lists Contracts and Signed, and in the root it is empty.
void AddDocumentsFromRemoteStoragesController::showFolder(RemoteDocumentData* folder)
{
    m_displayedFolder = folder;
    auto* const documents = new RemoteDocumentsModel(this, folder->children());
    QList<RemoteDocumentData*> path;
    if (folder->parent()) {
        const QString rootId = m_rootFolder ? m_rootFolder->id() : QString();
        QList<RemoteDocumentData*> chain = folder->ancestors();
        chain.append(folder);
        for (RemoteDocumentData* const record : chain) {
            if (record->id() != rootId)
                path.append(record);
        }
    }
    replaceModels(documents, new FolderPathModel(this, path));
}

void AddDocumentsFromRemoteStoragesController::replaceModels(RemoteDocumentsModel* documents,
                                                             FolderPathModel* path)
{
    for (QObject* const old :
         {static_cast<QObject*>(m_documentsModel), static_cast<QObject*>(m_folderPathModel)}) {
        if (old) {
            // The old model may still be in use by the view or by the call that led here, so it is
            // deleted later, from the event loop. It is remembered in m_retired because freeTree()
            // may have to delete it sooner, before the records it points to.
            m_retired.append(old);
            old->deleteLater();
        }
    }
    // Those deleted already leave null pointers behind.
    m_retired.removeAll(QPointer<QObject>());
    // The members change before the signals go out, so a slot that reads them back already gets
    // the new models.
    m_documentsModel = documents;
    m_folderPathModel = path;
    emit documentsModelChanged(documents);
    emit folderPathChaged(path);
}

// Expects the current models to have been replaced already, as only the retired ones are deleted
// here. They go before the records, since they hold pointers into them. Deleting an object that is
// also waiting for deleteLater() is allowed: Qt drops the pending event.
void AddDocumentsFromRemoteStoragesController::freeTree()
{
    for (const QPointer<QObject>& retired : qAsConst(m_retired))
        delete retired.data();
    m_retired.clear();
    m_rootFolder = nullptr;
    m_displayedFolder = nullptr;
    m_records.clear();
    // Invalidates the replies still on their way, whose callbacks may hold pointers to the records
    // just freed.
    ++m_treeGeneration;
}

// Serves both the file list and the breadcrumb: the identifier is looked up among the displayed
// folder's children first, then among its ancestors. An identifier found in neither just ends the
// loading, without a message.
void AddDocumentsFromRemoteStoragesController::loadDocumentsListForFolderWithID(QString id)
{
    emit filesLoadingDidStart();
    if (!m_displayedFolder) {
        endLoading();
        return;
    }
    RemoteDocumentData* found = nullptr;
    if (QList<RemoteDocumentData*>* const children = m_displayedFolder->children()) {
        for (RemoteDocumentData* const child : qAsConst(*children)) {
            if (child->id() == id) {
                found = child;
                break;
            }
        }
    }
    if (!found) {
        for (RemoteDocumentData* const ancestor : m_displayedFolder->ancestors()) {
            if (ancestor->id() == id) {
                found = ancestor;
                break;
            }
        }
    }
    if (!found) {
        endLoading();
        return;
    }
    // A non-null child list, even an empty one, means the folder was asked for before, so it is
    // shown from memory.
    if (found->children()) {
        showFolder(found);
        endLoading();
        return;
    }
    // Does not end the loading here: listFolder() does so itself, when the reply arrives or when
    // there is no client.
    listFolder(found);
}

void AddDocumentsFromRemoteStoragesController::loadParentFolderConent()
{
    emit filesLoadingDidStart();
    // A parent was listed before its child could be opened, so going up needs no request. In the
    // root, or with nothing displayed, only the start and end signals go out.
    if (m_displayedFolder && m_displayedFolder->parent())
        showFolder(m_displayedFolder->parent());
    endLoading();
}

// Downloads and the files folder -------------------------------------------

void AddDocumentsFromRemoteStoragesController::downloadFileWithIdAndCreateDocument(QString id)
{
    emit filesLoadingDidStart();
    BaseCloudController* const client = m_cloudController.data();
    if (id.isEmpty() || !client) {
        endLoading();
        return;
    }
    qDebug() << " --- qt ---- AddDocumentsFromRemoteStoragesController::downloadFileWithIdAndCreateDocument: "
             << id;
    // Where the listing gave the size, a file too large to become a document
    // is refused before anything is downloaded.
    if (const RemoteDocumentData* const listed = displayedChild(id);
        listed && listed->size() > DocumentActionsManager::MaxFileBytes) {
        qDebug("downloadFile(): the file is larger than a document may be");
        endLoading(tooLargeText(listed->title()));
        return;
    }
    const QPointer<Controller> self(this);
    client->fileInfo(id, [self, id](QNetworkReply::NetworkError error, const QString& errorText,
                                    const QString& /*iconLink*/, const QString& title,
                                    const QString& mimeType, bool /*isFolder*/) {
        if (!self)
            return;
        if (error != QNetworkReply::NoError) {
            qDebug() << "fileInfo(): failure with error: " << errorText;
            self->endLoading(QString::fromLatin1(DownloadFailedText));
            return;
        }
        const QString target =
            reserveFile(TLSettings::safeFileName(title, QString::fromLatin1(DownloadFallbackName)));
        // Fetched again instead of captured, because the client may have gone while the file
        // information was on its way.
        BaseCloudController* const client = self->m_cloudController.data();
        if (target.isEmpty() || !client) {
            if (!target.isEmpty())
                QFile::remove(target);
            qDebug("downloadFile(): no file to download into");
            self->endLoading(QString::fromLatin1(DownloadFailedText));
            return;
        }
        // A listing without the size (Box) is no reason to take more than a
        // document may be.
        client->setDownloadLimit(DocumentActionsManager::MaxFileBytes);
        client->downloadFile(
            id, mimeType, target,
            [self, target, title](QNetworkReply::NetworkError error, const QString& errorText) {
                // The target path is captured by value, so the file can be removed even when the
                // controller no longer exists.
                if (!self) {
                    QFile::remove(target);
                    return;
                }
                if (error != QNetworkReply::NoError) {
                    qDebug() << "downloadFile(): failure with error: " << errorText;
                    QFile::remove(target);
                    self->endLoading(error == BaseCloudController::DownloadTooLargeError
                                         ? tooLargeText(title)
                                         : QString::fromLatin1(DownloadFailedText));
                    return;
                }
                qDebug("downloadFile(): success!");
                self->endLoading();
                emit self->fileDownloadingFromDriveDidEnd();
                // The QPointer is tested again because a slot connected to the signal just sent
                // may have deleted the controller. Once the creator has been called, the file is
                // no longer removed here.
                if (self && self->m_creator) {
                    self->m_creator(target);
                } else {
                    qDebug("downloadFile(): no document creator, the file is removed");
                    QFile::remove(target);
                }
            });
    });
}

// Looks only at the direct children of the displayed folder. Null therefore means that no size is
// known from the listing, and the limit set on the download has to do the work alone.
const RemoteDocumentData* AddDocumentsFromRemoteStoragesController::displayedChild(const QString& id) const
{
    if (!m_displayedFolder || !m_displayedFolder->children())
        return nullptr;
    for (const RemoteDocumentData* const child : qAsConst(*m_displayedFolder->children())) {
        if (child->id() == id)
            return child;
    }
    return nullptr;
}

QString AddDocumentsFromRemoteStoragesController::tooLargeText(const QString& title)
{
    // The service's title as one line of plain text.
    return QString::fromUtf8(TooLargeText).arg(TLSettings::singleLine(title));
}

QString AddDocumentsFromRemoteStoragesController::nameTakenText(const QString& name)
{
    return QString::fromUtf8(NameTakenText).arg(TLSettings::singleLine(name));
}

// Creates an empty file under the first free name and returns its path, or an empty string when
// none could be made. If "report.pdf" exists, "report(1).pdf" is tried next, and so on up to
// "report(999).pdf".
QString AddDocumentsFromRemoteStoragesController::reserveFile(const QString& name)
{
    const QString folder = filesFolder();
    if (folder.isEmpty())
        return {};
    // The extension starts at the last "." that does not start the name.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar(1).gz". A name such as
    // ".pdf" has its only dot at position 0, counts as having no extension and becomes ".pdf(1)".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QDir dir(folder);
    const QString cleanFolder = QDir::cleanPath(dir.absolutePath());
    for (int n = 0; n < MaxNameVariants; ++n) {
        const QString candidate = n == 0 ? name : base + QStringLiteral("(%1)").arg(n) + extension;
        // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and
        // are refused. Giving up at once is right, as the numbered names that follow are no
        // shorter.
        if (candidate.toUtf8().size() > MaxNameBytes)
            return {};
        const QString path = dir.absoluteFilePath(candidate);
        // One safe name component cannot leave the folder; kept as the guard.
        if (QDir::cleanPath(QFileInfo(path).absolutePath()) != cleanFolder)
            return {};
        QFile file(path);
        // NewOnly makes checking and creating one step, so two downloads with the same title
        // cannot get the same file. Any other failure to open also moves on to the next number.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            (void)file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.close();
            return path;
        }
    }
    return {};
}

void AddDocumentsFromRemoteStoragesController::clearFiles()
{
    const QString folder = filesFolder();
    if (folder.isEmpty())
        return;
    // Hidden and system entries are included so that nothing is left behind unnoticed. Leaving out
    // "." and ".." is essential, because the recursive removal below would otherwise reach the
    // folder itself and its parent.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Links themselves, never what they point at.
        if (entry.isDir() && !entry.isSymLink())
            (void)QDir(entry.absoluteFilePath()).removeRecursively();
        else
            (void)QFile::remove(entry.absoluteFilePath());
    }
}

void AddDocumentsFromRemoteStoragesController::activateWindow(QWindow* appWindow)
{
    if (!appWindow)
        return;
    // Set and cleared again: brings the window in front of the browser used
    // for the authorisation.
    const Qt::WindowFlags flags = appWindow->flags();
    appWindow->setFlags(flags | Qt::WindowStaysOnTopHint);
    appWindow->setFlags(flags & ~Qt::WindowStaysOnTopHint);
    appWindow->raise();
    appWindow->requestActivate();
}

// The message goes out before the end signal, so a listener hears of the failure while the loading
// still counts as running. Without a text, only the end is announced.
void AddDocumentsFromRemoteStoragesController::endLoading(const QString& text)
{
    if (!text.isEmpty())
        emit operationFailed(text);
    emit filesLoadingDidEnd();
}
