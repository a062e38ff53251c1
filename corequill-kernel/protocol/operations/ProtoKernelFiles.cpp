// The operations on a document's files: whether the server holds a file,
// addresses to put it to or fetch it from, approval of an upload, deletion,
// and the transfers through the file manager that make a file present on
// either side.

#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ProtoRequest.h"
#include "protocol/operations/ProtoKernel.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"

namespace CQ {

namespace {

bool eitherZero(const Document::ID& documentID, const Object::ID& fileID)
{
    return documentID.isZero() || fileID.isZero();
}

enum class Stored
{
    StorageClosed,
    NoRow,
    Found
};

// The row of a stored file when it is usable (complete, or its upload
// incomplete); `file` is untouched otherwise.
Stored storedFile(const Object::ID& fileID, FileInfo& file)
{
    const auto storage = Storage::getInstance();
    const auto files = storage->isOpen() ? storage->filesStorage() : nullptr;
    if (!files)
        return Stored::StorageClosed;
    FileInfo row;
    if (files->getAvailableFile(fileID, row) != Result::Ok)
        return Stored::NoRow;
    file = row;
    return Stored::Found;
}

template <class Entry>
void nameFile(const Document::ID& documentID, const Object::ID& fileID, Entry& entry)
{
    idToProto(documentID, *entry.mutable_document_id());
    idToProto(fileID, *entry.mutable_file_id());
}

// A size of 0 and an empty hash are unknown, and left out rather than sent
// as values.
template <class Entry>
void describeFile(const Document::ID& documentID, const FileInfo& file, Entry& entry)
{
    nameFile(documentID, file.fileID, entry);
    if (file.size > 0)
        entry.set_size(file.size);
    if (!file.hash.empty())
        entry.set_hash(file.hash);
}

// The reply's first entry when the exchange gave Ok and so did the entry;
// null otherwise.
template <class Body>
const typename Body::File* acceptedEntry(const ProtoRequest& request, int status)
{
    if (status != ReplyStatus::Ok)
        return nullptr;
    const auto* reply = request.replyBodyAs<Body>();
    if (!reply || reply->files_size() == 0 || reply->files(0).error_code() != ReplyStatus::Ok)
        return nullptr;
    return &reply->files(0);
}

} // namespace

int ProtoKernel::deleteFile(const Document::ID& documentID, const Object::ID& fileID)
{
    if (eitherZero(documentID, fileID))
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_FILE_DELETE);
    nameFile(documentID, fileID, *request.requestBodyAs<corequill::FileDeleteRequest>()->add_files());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::FileDeleteResponse>();
    if (!reply)
        return ReplyStatus::NoReply;
    if (reply->files_size() == 0)
        return ReplyStatus::NoItemResult;
    return reply->files(0).error_code();
}

std::string ProtoKernel::fileUploadUrl(const Document::ID& documentID, const FileInfo& file)
{
    if (sessionToken(false).empty())
        return {};
    ProtoRequest request;
    request.init(corequill::CQ_FILE_UPLOAD);
    describeFile(documentID, file, *request.requestBodyAs<corequill::FileUploadRequest>()->add_files());
    const auto* entry = acceptedEntry<corequill::FileUploadResponse>(request, exchange(request));
    return entry ? entry->upload_url() : std::string();
}

bool ProtoKernel::approveFileUpload(const Document::ID& documentID, const Object::ID& fileID)
{
    if (eitherZero(documentID, fileID) || sessionToken(false).empty())
        return false;
    ProtoRequest request;
    request.init(corequill::CQ_FILE_UPLOAD_APPROVE);
    nameFile(documentID, fileID, *request.requestBodyAs<corequill::FileUploadApproveRequest>()->add_files());
    return acceptedEntry<corequill::FileUploadApproveResponse>(request, exchange(request)) != nullptr;
}

std::string ProtoKernel::fileDownloadUrl(const Document::ID& documentID, const Object::ID& fileID)
{
    std::string address;
    (void)fileDownloadUrl(documentID, fileID, address);
    return address;
}

int ProtoKernel::fileDownloadUrl(const Document::ID& documentID, const Object::ID& fileID,
                                 std::string& address)
{
    address.clear();
    if (eitherZero(documentID, fileID))
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_FILE_DOWNLOAD);
    nameFile(documentID, fileID, *request.requestBodyAs<corequill::FileDownloadRequest>()->add_files());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::FileDownloadResponse>();
    if (!reply)
        return ReplyStatus::NoReply;
    if (reply->files_size() == 0)
        return ReplyStatus::NoItemResult;
    if (reply->files(0).error_code() != ReplyStatus::Ok)
        return reply->files(0).error_code();
    address = reply->files(0).download_url();
    return ReplyStatus::Ok;
}

FileCheck ProtoKernel::checkFileRecord(const Document::ID& documentID, const FileInfo& file)
{
    FileCheck check;
    if (sessionToken(false).empty())
        return check;
    ProtoRequest request;
    request.init(corequill::CQ_FILE_CHECK);
    describeFile(documentID, file, *request.requestBodyAs<corequill::FileCheckRequest>()->add_files());
    const auto* entry = acceptedEntry<corequill::FileCheckResponse>(request, exchange(request));
    if (!entry)
        return check;
    if (!entry->download_url().empty())
        check.address = entry->download_url();
    if (entry->has_size() && entry->has_hash()) {
        check.present = (file.size == 0 || file.size == entry->size()) &&
                        (file.hash.empty() || file.hash == entry->hash());
    }
    return check;
}

FileCheck ProtoKernel::checkFile(const Document::ID& documentID, const Object::ID& fileID)
{
    if (eitherZero(documentID, fileID))
        return {};
    FileInfo file;
    file.fileID = fileID;
    // Without a usable row the server is asked about the file as such.
    (void)storedFile(fileID, file);
    return checkFileRecord(documentID, file);
}

FileCheck ProtoKernel::checkFileForUpload(const Document::ID& documentID, const Object::ID& fileID)
{
    FileInfo file;
    if (eitherZero(documentID, fileID) || storedFile(fileID, file) != Stored::Found)
        return {};
    FileCheck check = checkFileRecord(documentID, file);
    // A check names a download address whether or not the server's file is
    // this one; only an upload address may be handed to an upload.
    if (check.present)
        return check;
    return FileCheck{false, fileUploadUrl(documentID, file)};
}

int ProtoKernel::uploadFile(const Document::ID& documentID, const FileInfo& file)
{
    const std::string address = fileUploadUrl(documentID, file);
    if (address.empty())
        return ReplyStatus::UploadFailed;
    if (FileManager::getInstance()->uploadFile(file.fileID, address, {}) != 0)
        return ReplyStatus::UploadFailed;
    if (!approveFileUpload(documentID, file.fileID))
        return ReplyStatus::UploadFailed;
    return ReplyStatus::Ok;
}

int ProtoKernel::uploadFileIfMissing(const Document::ID& documentID, const Object::ID& fileID)
{
    FileInfo file;
    if (eitherZero(documentID, fileID) || storedFile(fileID, file) != Stored::Found)
        return ReplyStatus::BadInput;
    if (checkFileRecord(documentID, file).present) {
        FileManager::getInstance()->noteHeldByServer(fileID);
        return ReplyStatus::Ok;
    }
    return uploadFile(documentID, file);
}

bool ProtoKernel::downloadFileIfMissing(const Document::ID& documentID, const Object::ID& fileID)
{
    return downloadFileIfMissingStatus(documentID, fileID) == ReplyStatus::Ok;
}

int ProtoKernel::downloadFileIfMissingStatus(const Document::ID& documentID, const Object::ID& fileID)
{
    if (eitherZero(documentID, fileID))
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    const auto files = FileManager::getInstance();
    // Without a local copy there is nothing to compare: the check is skipped.
    const FileCheck check = files->isFileAvailable(fileID) ? checkFile(documentID, fileID) : FileCheck();
    if (check.present)
        return ReplyStatus::Ok;
    // The server hands out no digest with an address: the file manager keeps
    // the MD5 of the bytes it received, so the next check replaces a copy
    // that is not the server's.
    std::string address = check.address;
    if (address.empty()) {
        const int status = fileDownloadUrl(documentID, fileID, address);
        if (status != ReplyStatus::Ok)
            return status;
        if (address.empty())
            return ReplyStatus::NoItemResult;
    }
    long http = 0;
    if (!files->downloadFile(fileID, address, {}, http).empty())
        return ReplyStatus::Ok;
    // The storage's refusal stands; anything else may go through later.
    const bool refused = http >= 400 && http < 500 && http != ReplyStatus::Pending && http != 429;
    if (refused || (http >= 500 && http < 600))
        return static_cast<int>(http);
    return ReplyStatus::NoReply;
}

int ProtoKernel::uploadDocumentFile(const Document::ID& documentID, const Object::ID& fileID)
{
    if (eitherZero(documentID, fileID))
        return ReplyStatus::BadInput;
    FileInfo file;
    switch (storedFile(fileID, file)) {
    case Stored::StorageClosed:
        return ReplyStatus::BadInput;
    case Stored::NoRow:
        return ReplyStatus::UploadFailed;
    case Stored::Found:
        break;
    }
    return uploadFile(documentID, file);
}

} // namespace CQ
