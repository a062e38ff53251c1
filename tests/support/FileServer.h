#pragma once

#include "foundation/Object.h"
#include "support/FileStoragePeer.h"
#include "support/ProtocolPeer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace CQ::Test {

/// Answers the file messages (96 upload address, 97 approval, 98 download
/// address, 99 check) of a ProtocolPeer from what it holds: the size and
/// MD5 of each file's encrypted bytes, served by a FileStoragePeer. An
/// approved upload becomes a held file. Handlers run on the protocol peer's
/// thread and never block.
///
///     FileServer server(storage);
///     server.install(kernel.peer());
///     server.hold(pdfFileID, encryptedBytes);   // the server has the PDF
class FileServer
{
public:
    explicit FileServer(FileStoragePeer& storage);

    /// The server holds `bytes` as the file, fetched from storedPath().
    void hold(const Object::ID& file, const std::string& bytes);
    /// The server knows the file (size and hash) but the storage has no
    /// bytes for it.
    void holdWithoutBytes(const Object::ID& file, const std::string& bytes);
    [[nodiscard]] bool holds(const Object::ID& file) const;
    /// The bytes an approved upload left, if any.
    [[nodiscard]] std::optional<std::string> uploaded(const Object::ID& file) const;
    /// Codes of the upload-address and approval entries (200 by default).
    void setUploadCode(int code);
    void setApprovalCode(int code);
    /// How many uploads were approved so far.
    [[nodiscard]] int approvals() const;

    /// Installs the handlers of 96 to 99 on `peer`. The server must outlive
    /// the peer's use of them (stop or reset the peer first).
    void install(ProtocolPeer& peer);

    /// Installs on `peer` handlers that accept every upload without holding
    /// anything: CQ_FILE_UPLOAD answers Ok with an address at uploadPath()
    /// of the asked file on `storage`, CQ_FILE_UPLOAD_APPROVE and
    /// CQ_FILE_DELETE answer Ok. `storage` must outlive
    /// the peer's use of them.
    static void acceptUploads(ProtocolPeer& peer, FileStoragePeer& storage);

    /// Paths on the storage peer.
    [[nodiscard]] static std::string storedPath(const Object::ID& file);
    [[nodiscard]] static std::string uploadPath(const Object::ID& file);

private:
    struct Held
    {
        std::int64_t size = 0;
        std::string hash;
    };

    FileStoragePeer& m_storage;
    mutable std::mutex m_mutex;
    std::map<std::string, Held> m_held;
    int m_uploadCode = 200;
    int m_approvalCode = 200;
    int m_approvals = 0;
};

} // namespace CQ::Test
