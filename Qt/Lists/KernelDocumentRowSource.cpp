#include "Lists/KernelDocumentRowSource.h"

#include "Lists/ListsLog.h"
#include "Services/TransferFailure.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "records/DocumentParticipant.h"
#include "session/Session.h"
#include "storage/DocumentFilters.h"

#include <exception>
#include <string>
#include <sys/stat.h>

#include <QDebug>
#include <QFile>

namespace {

using Request = CQ::SQLRequest<CQ::SelectDocuments>;

// State bits of the screens: templates, archive, else drafts, signing,
// completed and those with a change waiting for the server.
unsigned screenStates(int documentsType)
{
    switch (documentsType) {
    case 1:
        return 0x20;
    case 2:
        return 0x08;
    default:
        return 0x87;
    }
}

// The list's unread rule: an invited participant whose own status is at most
// "unread"; the author never sees a document as unread.
bool isUnread(CQ::Document& document, const CQ::DocumentParticipant::ID& me)
{
    const auto participants = document.getParticipantManager();
    if (!participants)
        return false;
    const CQ::DocumentParticipant author = document.getAuthor();
    CQ::DocumentParticipant record;
    switch (participants->getParticipantInfo(me, record)) {
    case CQ::Result::Ok:
        break;
    case CQ::Result::Failed: // not a participant
        record = author;
        break;
    default:
        return false;
    }
    if (record.id == author.id)
        return false;
    return record.status <= CQ::DocumentParticipant::StatusUnread;
}

} // namespace

bool KernelDocumentRowSource::signedIn() const
{
    return CQ::Session::isLoggedIn();
}

CQ::Result KernelDocumentRowSource::find(const DocumentListQuery& query, std::vector<CQ::Document::ID>& ids)
{
    ids.clear();
    try {
        qCDebug(lcLists) << "Search documents for " << QString::fromStdString(query.search);
        return CQ::DocumentManager::getInstance()->findDocuments(request(query), ids);
    } catch (const std::exception& e) {
        qWarning("The document list query failed: %s", e.what());
    } catch (...) {
        qWarning("The document list query failed");
    }
    ids.clear();
    return CQ::Result::Failed;
}

std::int64_t KernelDocumentRowSource::signedInUser()
{
    std::int64_t user = -1;
    if (CQ::Session::getUserID(user) != CQ::Result::Ok)
        user = -1;
    return user;
}

CQ::SQLRequest<CQ::SelectDocuments> KernelDocumentRowSource::request(const DocumentListQuery& query)
{
    // Folders never show, whatever their flags: a pending folder would match
    // the pending term of the documents screen.
    Request request = Request::orderByDate(true) && Request::byStates(screenStates(query.documentsType)) &&
                      Request("(state&64)=0");
    if (query.documentsType == 0) {
        if (query.signingFilter == 1)
            request = request && Request::byParticipantRole();
        else if (query.signingFilter == 2)
            request = request && Request::byParticipantRoles();
    }
    // Also for an empty text, which matches every name.
    return request && Request::byName(query.search, false, false);
}

DocumentRow KernelDocumentRowSource::read(const CQ::Document::ID& id)
{
    DocumentRow row;
    row.id = id;
    try {
        std::shared_ptr<CQ::Document> document;
        if (CQ::DocumentManager::getInstance()->getDocument(id, document) != CQ::Result::Ok || !document)
            return row;
        row = readDocument(document, signedInUser());
        row.id = id;
    } catch (...) {
        row = DocumentRow();
        row.id = id;
    }
    return row;
}

std::int64_t KernelDocumentRowSource::previewVersion(const QString& path)
{
    if (path.isEmpty())
        return 0;
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size <= 0)
        return 0;
    // The file system's time stamps can be coarser than the time between two
    // copies: the inode tells a copy made again apart as well.
    const auto time = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    const std::uint64_t mixed = time ^ (static_cast<std::uint64_t>(info.st_ino) * 0x9e3779b97f4a7c15u);
    const auto version = static_cast<std::int64_t>(mixed & 0x7fffffffffffffffu);
    return version != 0 ? version : 1;
}

DocumentRow KernelDocumentRowSource::readDocument(const std::shared_ptr<CQ::Document>& document,
                                                  std::int64_t userID)
{
    DocumentRow row;
    if (!document)
        return row;
    row.id = document->getID();
    try {
        const auto manager = CQ::DocumentManager::getInstance();
        const auto me = CQ::DocumentParticipant::ID::fromUser(userID);
        row.name = QString::fromStdString(document->getName());
        row.creationTime = document->getCreationDate();
        row.state = document->getState();
        if (userID >= 0) {
            row.waitingForMe = manager->isWaitingFor(document, me);
            row.unread = isUnread(*document, me);
            row.authorIsMe = document->getAuthor().id == me;
            row.canArchive = manager->canArchiveDocument(document, userID);
        }
        std::string preview;
        if (document->getPreviewPath(preview) == CQ::Result::Ok) {
            // The file store makes the copy when asked and removes it when the
            // preview is replaced or fetched again: a path whose file is
            // already gone is not handed out.
            const QString path = QString::fromStdString(preview);
            row.previewVersion = previewVersion(path);
            if (row.previewVersion != 0)
                row.previewPath = path;
        }
        if (const auto content = document->getContent()) {
            row.hasErrors = content->hasErrors();
            if (row.hasErrors)
                row.transferFailure = Shell::TransferFailure::line(content->lastTransferFailure());
            row.progress = static_cast<double>(content->getProgress());
            row.contentFlags = content->getState().getFlags();
            row.local = content->isPdfLocal();
        }
        row.valid = true;
    } catch (const std::exception& e) {
        qWarning("A document's list row could not be read: %s", e.what());
        row.valid = false;
    } catch (...) {
        row.valid = false;
    }
    return row;
}
