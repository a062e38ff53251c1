/*
 * Answers a protocol peer's file messages from a table of held files, while the bytes themselves
 * lie on a storage peer. An upload request gets an address under uploadPath(); the client puts its
 * bytes there, and the approval message copies them to storedPath() and enters their size and MD5
 * in the table. Check and download requests are then answered from that table. One non-recursive
 * mutex guards the table, the settable codes and the approval count, so a handler must release it
 * before calling hold() or holds().
 */
#include "support/FileServer.h"

#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"

#include <sstream>

namespace CQ::Test {

namespace {

constexpr int kOk = 200;

std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return Crypto::md5HexOfStream(stream);
}

// A new entry of the reply body `body` that names the file of the first
// entry of the request body `asked`.
template <typename ReplyBody, typename RequestBody>
auto* entryNamingFile(ReplyBody* body, const RequestBody& asked)
{
    // The reply gets exactly one entry, however many files were asked for. For a request without
    // files, the entry's file ID stays unset and the handlers look up whatever ID that converts
    // to.
    auto* entry = body->add_files();
    if (asked.files_size() > 0)
        *entry->mutable_file_id() = asked.files(0).file_id();
    return entry;
}

} // namespace

FileServer::FileServer(FileStoragePeer& storage)
    : m_storage(storage)
{}

void FileServer::hold(const Object::ID& file, const std::string& bytes)
{
    // The bytes go to the storage first, so that a client told of the file by the table finds them
    // at its address.
    m_storage.setFile(storedPath(file), bytes);
    holdWithoutBytes(file, bytes);
}

void FileServer::holdWithoutBytes(const Object::ID& file, const std::string& bytes)
{
    // Hashed before taking the lock, so a large file does not keep the handlers waiting.
    const std::string hash = md5Hex(bytes);
    const std::lock_guard lock(m_mutex);
    m_held[file.toString()] = {static_cast<std::int64_t>(bytes.size()), hash};
}

bool FileServer::holds(const Object::ID& file) const
{
    const std::lock_guard lock(m_mutex);
    return m_held.count(file.toString()) != 0;
}

std::optional<std::string> FileServer::uploaded(const Object::ID& file) const
{
    // Reads the upload path, where the bytes lie from the verified PUT on, whether or not an
    // approval followed.
    return m_storage.file(uploadPath(file));
}

void FileServer::setUploadCode(int code)
{
    const std::lock_guard lock(m_mutex);
    m_uploadCode = code;
}

void FileServer::setApprovalCode(int code)
{
    const std::lock_guard lock(m_mutex);
    m_approvalCode = code;
}

int FileServer::approvals() const
{
    const std::lock_guard lock(m_mutex);
    return m_approvals;
}

std::string FileServer::storedPath(const Object::ID& file)
{
    // Kept apart from uploadPath(), so uploaded bytes do not appear at the download address until
    // an approval copies them.
    return "/files/" + file.toString();
}

std::string FileServer::uploadPath(const Object::ID& file)
{
    return "/upload/" + file.toString();
}

void FileServer::install(ProtocolPeer& peer)
{
    peer.setHandler(corequill::CQ_FILE_CHECK, [this](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = entryNamingFile(reply.mutable_file_check(), request.file_check());
        const Object::ID file = idFromProto(entry->file_id());
        // Held until the entry is filled, because the iterator and the record it points to belong
        // to the shared table.
        const std::lock_guard lock(m_mutex);
        const auto held = m_held.find(file.toString());
        entry->set_error_code(held == m_held.end() ? 404 : kOk);
        if (held != m_held.end()) {
            entry->set_size(held->second.size);
            entry->set_hash(held->second.hash);
            entry->set_download_url(m_storage.url(storedPath(file)));
        }
        return ProtocolPeer::Action::send(reply);
    });
    peer.setHandler(corequill::CQ_FILE_UPLOAD, [this](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = entryNamingFile(reply.mutable_file_upload(), request.file_upload());
        const std::lock_guard lock(m_mutex);
        entry->set_error_code(m_uploadCode);
        // The address is given whatever code was set, so a test with a failing code still sends
        // one along.
        entry->set_upload_url(m_storage.url(uploadPath(idFromProto(entry->file_id()))));
        return ProtocolPeer::Action::send(reply);
    });
    // An approved upload becomes a file the server holds.
    peer.setHandler(corequill::CQ_FILE_UPLOAD_APPROVE, [this](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = entryNamingFile(reply.mutable_file_upload_approve(), request.file_upload_approve());
        const Object::ID file = idFromProto(entry->file_id());
        int code = 0;
        {
            // The lock ends with this block because hold() below takes the same mutex and would
            // otherwise deadlock.
            const std::lock_guard lock(m_mutex);
            code = m_approvalCode;
        }
        const std::optional<std::string> bytes = m_storage.file(uploadPath(file));
        // Only an approval that would succeed turns into 404 for missing bytes; a code set to 500
        // stays 500 with or without an upload.
        if (code == kOk && !bytes)
            code = 404;
        entry->set_error_code(code);
        if (code == kOk) {
            hold(file, *bytes);
            // Counted after hold() has returned, so a test that sees the new count also finds the
            // file held. The upload stays in place, so approving it again holds and counts it
            // again.
            const std::lock_guard lock(m_mutex);
            ++m_approvals;
        }
        return ProtocolPeer::Action::send(reply);
    });
    peer.setHandler(corequill::CQ_FILE_DOWNLOAD, [this](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = entryNamingFile(reply.mutable_file_download(), request.file_download());
        const Object::ID file = idFromProto(entry->file_id());
        // Asks the table, not the storage: after holdWithoutBytes() this answers 200 with an
        // address, and the failure shows only when the client fetches from it.
        const bool held = holds(file);
        entry->set_error_code(held ? kOk : 404);
        if (held)
            entry->set_download_url(m_storage.url(storedPath(file)));
        return ProtocolPeer::Action::send(reply);
    });
}

// Needs no FileServer: the handlers capture at most the storage peer, and approval checks neither
// that bytes arrived nor records them. A later check or download is therefore not covered by these
// handlers.
void FileServer::acceptUploads(ProtocolPeer& peer, FileStoragePeer& storage)
{
    peer.setHandler(corequill::CQ_FILE_UPLOAD, [&storage](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = reply.mutable_file_upload()->add_files();
        *entry->mutable_file_id() = request.file_upload().files(0).file_id();
        entry->set_error_code(kOk);
        entry->set_upload_url(storage.url(uploadPath(idFromProto(entry->file_id()))));
        return ProtocolPeer::Action::send(reply);
    });
    peer.setHandler(corequill::CQ_FILE_UPLOAD_APPROVE, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        auto* entry = reply.mutable_file_upload_approve()->add_files();
        *entry->mutable_file_id() = request.file_upload_approve().files(0).file_id();
        entry->set_error_code(kOk);
        return ProtocolPeer::Action::send(reply);
    });
    peer.setHandler(corequill::CQ_FILE_DELETE, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_file_delete()->add_files()->set_error_code(kOk);
        return ProtocolPeer::Action::send(reply);
    });
}

} // namespace CQ::Test
