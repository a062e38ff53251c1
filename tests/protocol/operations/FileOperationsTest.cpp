#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "protocol/operations/ProtoKernel.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "xopenssl.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace ReplyStatus = CQ::ReplyStatus;
using CQ::FileCheck;
using CQ::FileInfo;
using CQ::FileManager;
using CQ::ProtoKernel;
using CQ::Test::FileServer;
using CQ::Test::FileStoragePeer;
using CQ::Test::kBadInput;
using CQ::Test::KernelSessionFixture;
using CQ::Test::kNoItemResult;
using CQ::Test::kNoToken;
using CQ::Test::kOk;
using CQ::Test::ProtocolPeer;
using CQ::Test::protoKernel;
using ID = CQ::Object::ID;
using Types = std::vector<int>;
using namespace std::chrono_literals;

constexpr int kUploadFailed = ReplyStatus::UploadFailed;

constexpr int kDeleteFile = corequill::CQ_FILE_DELETE;
constexpr int kUploadUrl = corequill::CQ_FILE_UPLOAD;
constexpr int kApprove = corequill::CQ_FILE_UPLOAD_APPROVE;
constexpr int kDownloadUrl = corequill::CQ_FILE_DOWNLOAD;
constexpr int kCheck = corequill::CQ_FILE_CHECK;

constexpr const char* kKey = "document-content-key";
const ID kDocument(1, 2, 3, 4);
const ID kFile(5, 6, 7, 8);

std::string storedPath(const ID& file)
{
    return FileServer::storedPath(file);
}

std::string uploadPath(const ID& file)
{
    return FileServer::uploadPath(file);
}

bool isEmpty(const FileCheck& check)
{
    return check == FileCheck();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return CQ::Crypto::md5HexOfStream(stream);
}

// The file store's encrypted form of `plain` under kKey, as the server keeps
// what a client uploaded.
std::string encrypted(const std::string& plain)
{
    std::FILE* input = std::tmpfile();
    std::FILE* output = std::tmpfile();
    std::string bytes;
    if (input && output && std::fwrite(plain.data(), 1, plain.size(), input) == plain.size()) {
        std::string hash;
        if (CQ::xopenssl_encrypt_file(input, kKey, output, hash) == CQ::FileCipherOk &&
            std::fflush(output) == 0 && std::fseek(output, 0, SEEK_SET) == 0) {
            char block[4096];
            std::size_t read = 0;
            while ((read = std::fread(block, 1, sizeof block, output)) > 0)
                bytes.append(block, read);
        }
    }
    if (input)
        std::fclose(input);
    if (output)
        std::fclose(output);
    return bytes;
}

// Gives a reply body one entry with `code`, its address set by `setUrl`
// unless `url` is empty; no entries when the code is absent.
template <typename Body, typename SetUrl>
void addFileEntry(Body& body, std::optional<int> code, const std::string& url, SetUrl setUrl)
{
    if (!code)
        return;
    auto* entry = body.add_files();
    entry->set_error_code(*code);
    if (!url.empty())
        setUrl(*entry);
}

// Expects a request entry to name kDocument and kFile.
template <typename Entry>
void expectNamesTheFile(const Entry& entry)
{
    EXPECT_EQ(CQ::idFromProto(entry.document_id()), kDocument);
    EXPECT_EQ(CQ::idFromProto(entry.file_id()), kFile);
}

// Expects a request entry to carry the record's size and hash.
template <typename Entry>
void expectSizeAndHashOf(const Entry& entry, const FileInfo& record)
{
    EXPECT_EQ(entry.size(), record.size);
    EXPECT_EQ(entry.hash(), record.hash);
}

class FileOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KernelSessionFixture::Options options;
        options.stepTimeout = 2s;
        m_kernel.emplace(options);
        m_kernel->openStorage();
        FileManager::getInstance()->setRootPath(m_kernel->config().dataFolder);
        ASSERT_TRUE(FileManager::getInstance()->isReady());
        ASSERT_TRUE(m_storage.start());
        m_server.install(peer());
    }

    void TearDown() override
    {
        // The peer's handlers use the server: the peer goes first.
        m_kernel.reset();
        FileManager::getInstance()->reset();
    }

    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }
    FileStoragePeer& storage() { return m_storage; }
    FileServer& server() { return m_server; }

    // Stores `plain` as the file under kKey; the row the file manager wrote.
    FileInfo addLocal(const ID& file, const std::string& plain)
    {
        const std::string source = kernel().folder() / "source";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << plain;
        EXPECT_EQ(FileManager::getInstance()->addFile(file, source, kKey), 0);
        FileInfo row;
        EXPECT_EQ(CQ::Storage::getInstance()->filesStorage()->getFile(file, row), CQ::Result::Ok);
        return row;
    }

    // The encrypted local copy's bytes.
    std::string localBytes(const ID& file)
    {
        return readFile(FileManager::getInstance()->rootPath() + file.toString());
    }

    // The types of the requests sent since the last call.
    Types typesSent()
    {
        const auto received = peer().received();
        Types types;
        for (std::size_t i = m_requestsSeen; i < received.size(); ++i)
            types.push_back(received[i].request.message_type());
        m_requestsSeen = received.size();
        return types;
    }

    // The methods of the file storage requests sent since the last call.
    std::vector<std::string> transfers()
    {
        const auto exchanges = m_storage.http().exchanges();
        std::vector<std::string> methods;
        for (std::size_t i = m_transfersSeen; i < exchanges.size(); ++i)
            methods.push_back(exchanges[i].request.method);
        m_transfersSeen = exchanges.size();
        return methods;
    }

    corequill::CoreQuillRequest lastRequest(int type)
    {
        const auto received = peer().received();
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if (it->request.message_type() == type)
                return it->request;
        }
        ADD_FAILURE() << "no request of type " << type;
        return {};
    }

private:
    std::optional<KernelSessionFixture> m_kernel;
    FileStoragePeer m_storage;
    FileServer m_server{m_storage};
    std::size_t m_requestsSeen = 0;
    std::size_t m_transfersSeen = 0;
};

} // namespace

// A check reads only a first entry of 200: its address, and presence when it
// has a size and a hash that match the record's (an unknown size or hash in
// the record matches anything, hashes compare byte for byte). The record's
// size and hash go out only when known.
TEST_F(FileOperationsTest, CheckComparesTheRecordWithTheFirstEntry)
{
    struct Entry
    {
        int code;
        std::optional<std::int64_t> size;
        std::optional<std::string> hash;
        std::string url;
    };
    struct Case
    {
        const char* name;
        std::int64_t size;
        std::string hash;
        int bodyCode;
        std::optional<Entry> entry;
        FileCheck expected;
    };
    const std::string url = "https://127.0.0.1:1/files/x";
    const Case cases[] = {
        {"same size and hash", 1000, "a1", 0, Entry{kOk, 1000, "a1", url}, {true, url}},
        {"unknown size and hash", 0, "", 0, Entry{kOk, 1000, "a1", url}, {true, url}},
        {"unknown size, same hash, no address", 0, "a1", 0, Entry{kOk, 7, "a1", ""}, {true, ""}},
        {"other hash", 1000, "a1", 0, Entry{kOk, 1000, "a2", url}, {false, url}},
        {"hash in other letter case", 1000, "ab", 0, Entry{kOk, 1000, "AB", url}, {false, url}},
        {"other size", 1000, "a1", 0, Entry{kOk, 999, "a1", url}, {false, url}},
        {"entry without hash", 0, "", 0, Entry{kOk, 1000, std::nullopt, url}, {false, url}},
        {"entry without size", 0, "", 0, Entry{kOk, std::nullopt, "a1", url}, {false, url}},
        {"entry 404 with an address", 1000, "a1", 0, Entry{404, 1000, "a1", url}, {false, ""}},
        {"no entries", 1000, "a1", 0, std::nullopt, {false, ""}},
        {"refused request", 1000, "a1", 500, Entry{kOk, 1000, "a1", url}, {false, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolPeer::Response reply;
        reply.set_message_type(corequill::CQ_FILE_CHECK);
        reply.set_error_code(kOk);
        auto* body = reply.mutable_file_check();
        body->set_error_code(c.bodyCode);
        if (c.entry) {
            auto* entry = body->add_files();
            entry->set_error_code(c.entry->code);
            if (c.entry->size)
                entry->set_size(*c.entry->size);
            if (c.entry->hash)
                entry->set_hash(*c.entry->hash);
            if (!c.entry->url.empty())
                entry->set_download_url(c.entry->url);
        }
        peer().queue(corequill::CQ_FILE_CHECK, ProtocolPeer::Action::send(reply));

        FileInfo record;
        record.fileID = kFile;
        record.size = c.size;
        record.hash = c.hash;
        EXPECT_EQ(protoKernel()->checkFileRecord(kDocument, record), c.expected);

        ASSERT_EQ(typesSent(), Types{kCheck});
        const auto sent = lastRequest(kCheck).file_check();
        ASSERT_EQ(sent.files_size(), 1);
        expectNamesTheFile(sent.files(0));
        EXPECT_EQ(sent.files(0).has_size(), c.size != 0);
        EXPECT_EQ(sent.files(0).size(), c.size);
        EXPECT_EQ(sent.files(0).has_hash(), !c.hash.empty());
        EXPECT_EQ(sent.files(0).hash(), c.hash);
    }
}

// The address and approval requests name the document and the file (the
// upload request also the record's size and hash) and read only a first
// entry of 200.
TEST_F(FileOperationsTest, AddressRequestsReadOnlyAnAcceptedFirstEntry)
{
    FileInfo record;
    record.fileID = kFile;
    record.size = 321;
    record.hash = "0123456789abcdef0123456789abcdef";
    struct Operation
    {
        const char* name;
        corequill::MessageType type;
        // The result as text: the address, or "approved".
        std::function<std::string()> run;
        // Adds the reply body, with one entry unless the code is absent.
        std::function<void(ProtocolPeer::Response&, std::optional<int>, const std::string&)> fill;
        std::function<void(const corequill::CoreQuillRequest&)> checkSent;
    };
    const Operation operations[] = {
        {"upload address", corequill::CQ_FILE_UPLOAD,
         [&] { return protoKernel()->fileUploadUrl(kDocument, record); },
         [](ProtocolPeer::Response& reply, std::optional<int> code, const std::string& url) {
             addFileEntry(*reply.mutable_file_upload(), code, url,
                          [&](auto& entry) { entry.set_upload_url(url); });
         },
         [&](const corequill::CoreQuillRequest& request) {
             ASSERT_EQ(request.file_upload().files_size(), 1);
             expectNamesTheFile(request.file_upload().files(0));
             expectSizeAndHashOf(request.file_upload().files(0), record);
         }},
        {"download address", corequill::CQ_FILE_DOWNLOAD,
         [] { return protoKernel()->fileDownloadUrl(kDocument, kFile); },
         [](ProtocolPeer::Response& reply, std::optional<int> code, const std::string& url) {
             addFileEntry(*reply.mutable_file_download(), code, url,
                          [&](auto& entry) { entry.set_download_url(url); });
         },
         [](const corequill::CoreQuillRequest& request) {
             ASSERT_EQ(request.file_download().files_size(), 1);
             expectNamesTheFile(request.file_download().files(0));
         }},
        {"approval", corequill::CQ_FILE_UPLOAD_APPROVE,
         [] { return std::string(protoKernel()->approveFileUpload(kDocument, kFile) ? "approved" : ""); },
         [](ProtocolPeer::Response& reply, std::optional<int> code, const std::string&) {
             addFileEntry(*reply.mutable_file_upload_approve(), code, "", [](auto&) {});
         },
         [](const corequill::CoreQuillRequest& request) {
             ASSERT_EQ(request.file_upload_approve().files_size(), 1);
             expectNamesTheFile(request.file_upload_approve().files(0));
         }},
    };
    struct Reply
    {
        const char* name;
        int envelopeCode;
        std::optional<int> entryCode;
        std::string url;
        bool accepted;
    };
    const std::string url = "https://127.0.0.1:1/somewhere";
    const Reply replies[] = {
        {"accepted", kOk, kOk, url, true},         {"accepted without an address", kOk, kOk, "", true},
        {"entry 403", kOk, 403, url, false},       {"no entries", kOk, std::nullopt, url, false},
        {"refused request", 500, kOk, url, false},
    };
    for (const Operation& operation : operations) {
        for (const Reply& r : replies) {
            SCOPED_TRACE(std::string(operation.name) + ", " + r.name);
            ProtocolPeer::Response reply;
            reply.set_message_type(operation.type);
            reply.set_error_code(r.envelopeCode);
            operation.fill(reply, r.entryCode, r.url);
            peer().queue(operation.type, ProtocolPeer::Action::send(reply));

            const std::string expected =
                !r.accepted ? "" : (operation.type == corequill::CQ_FILE_UPLOAD_APPROVE ? "approved" : r.url);
            EXPECT_EQ(operation.run(), expected);
            ASSERT_EQ(typesSent(), Types{operation.type});
            operation.checkSent(lastRequest(operation.type));
        }
    }
}

// Deleting reports the first entry's code after 200, 900 when the reply has
// no entries, and the request's own failure otherwise.
TEST_F(FileOperationsTest, DeleteFileReportsTheFirstEntry)
{
    struct Case
    {
        const char* name;
        int bodyCode;
        std::vector<int> entries;
        int status;
    };
    const Case cases[] = {
        {"deleted", 0, {kOk}, kOk},
        {"first entry refused", 0, {404, kOk}, 404},
        {"no entries", 0, {}, kNoItemResult},
        {"refused request", 403, {kOk}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolPeer::Response reply;
        reply.set_message_type(corequill::CQ_FILE_DELETE);
        reply.set_error_code(kOk);
        reply.mutable_file_delete()->set_error_code(c.bodyCode);
        for (const int code : c.entries)
            reply.mutable_file_delete()->add_files()->set_error_code(code);
        peer().queue(corequill::CQ_FILE_DELETE, ProtocolPeer::Action::send(reply));

        EXPECT_EQ(protoKernel()->deleteFile(kDocument, kFile), c.status);
        ASSERT_EQ(typesSent(), Types{kDeleteFile});
        const auto sent = lastRequest(kDeleteFile).file_delete();
        ASSERT_EQ(sent.files_size(), 1);
        expectNamesTheFile(sent.files(0));
    }
}

// A zero identifier (either one), a file without a usable row or a closed
// storage end an operation before anything is sent or transferred.
TEST_F(FileOperationsTest, LocalChecksSendNothing)
{
    (void)addLocal(kFile, "local content");
    const ID unknown(11, 12, 13, 14);

    struct Case
    {
        const char* name;
        std::function<int(const ID& document, const ID& file)> run;
        int result;
    };
    // Value results are 0 when empty.
    const Case zeroCases[] = {
        {"deleteFile", [](const ID& d, const ID& f) { return protoKernel()->deleteFile(d, f); }, kBadInput},
        {"approveFileUpload",
         [](const ID& d, const ID& f) { return static_cast<int>(protoKernel()->approveFileUpload(d, f)); },
         0},
        {"fileDownloadUrl",
         [](const ID& d, const ID& f) {
             return static_cast<int>(protoKernel()->fileDownloadUrl(d, f).size());
         },
         0},
        {"checkFile",
         [](const ID& d, const ID& f) { return static_cast<int>(!isEmpty(protoKernel()->checkFile(d, f))); },
         0},
        {"checkFileForUpload",
         [](const ID& d, const ID& f) {
             return static_cast<int>(!isEmpty(protoKernel()->checkFileForUpload(d, f)));
         },
         0},
        {"uploadFileIfMissing",
         [](const ID& d, const ID& f) { return protoKernel()->uploadFileIfMissing(d, f); }, kBadInput},
        {"downloadFileIfMissing",
         [](const ID& d, const ID& f) {
             return static_cast<int>(protoKernel()->downloadFileIfMissing(d, f));
         },
         0},
        {"uploadDocumentFile",
         [](const ID& d, const ID& f) { return protoKernel()->uploadDocumentFile(d, f); }, kBadInput},
    };
    for (const Case& c : zeroCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(ID(), kFile), c.result);
        EXPECT_EQ(c.run(kDocument, ID()), c.result);
    }

    const Case noRowCases[] = {
        {"checkFileForUpload",
         [](const ID& d, const ID& f) {
             return static_cast<int>(!isEmpty(protoKernel()->checkFileForUpload(d, f)));
         },
         0},
        {"uploadFileIfMissing",
         [](const ID& d, const ID& f) { return protoKernel()->uploadFileIfMissing(d, f); }, kBadInput},
        {"uploadDocumentFile",
         [](const ID& d, const ID& f) { return protoKernel()->uploadDocumentFile(d, f); }, kUploadFailed},
    };
    for (const Case& c : noRowCases) {
        SCOPED_TRACE(std::string(c.name) + " without a row");
        EXPECT_EQ(c.run(kDocument, unknown), c.result);
    }

    CQ::Storage::getInstance()->close();
    for (const Case& c : noRowCases) {
        SCOPED_TRACE(std::string(c.name) + ", storage closed");
        // The document-file upload has nothing to name either.
        EXPECT_EQ(c.run(kDocument, kFile), c.result == kUploadFailed ? kBadInput : c.result);
    }
    EXPECT_EQ(peer().requestCount(), 0u);
    EXPECT_TRUE(transfers().empty());
}

// Without a session token nothing is sent: 401 for a deletion, 707 for the
// uploads, the empty result for the rest.
TEST_F(FileOperationsTest, SendsNothingWithoutAToken)
{
    const FileInfo row = addLocal(kFile, "local content");
    kernel().dropSessionToken();

    struct Case
    {
        const char* name;
        std::function<int()> run;
        int result;
    };
    const Case cases[] = {
        {"deleteFile", [] { return protoKernel()->deleteFile(kDocument, kFile); }, kNoToken},
        {"fileUploadUrl",
         [&] { return static_cast<int>(protoKernel()->fileUploadUrl(kDocument, row).size()); }, 0},
        {"approveFileUpload",
         [] { return static_cast<int>(protoKernel()->approveFileUpload(kDocument, kFile)); }, 0},
        {"fileDownloadUrl",
         [] { return static_cast<int>(protoKernel()->fileDownloadUrl(kDocument, kFile).size()); }, 0},
        {"checkFileRecord",
         [&] { return static_cast<int>(!isEmpty(protoKernel()->checkFileRecord(kDocument, row))); }, 0},
        {"checkFile", [] { return static_cast<int>(!isEmpty(protoKernel()->checkFile(kDocument, kFile))); },
         0},
        {"checkFileForUpload",
         [] { return static_cast<int>(!isEmpty(protoKernel()->checkFileForUpload(kDocument, kFile))); }, 0},
        {"uploadFile", [&] { return protoKernel()->uploadFile(kDocument, row); }, kUploadFailed},
        {"uploadFileIfMissing", [] { return protoKernel()->uploadFileIfMissing(kDocument, kFile); },
         kUploadFailed},
        {"downloadFileIfMissing",
         [] { return static_cast<int>(protoKernel()->downloadFileIfMissing(kDocument, kFile)); }, 0},
        {"uploadDocumentFile", [] { return protoKernel()->uploadDocumentFile(kDocument, kFile); },
         kUploadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.result);
    }
    EXPECT_EQ(peer().requestCount(), 0u);
    EXPECT_TRUE(transfers().empty());
}

// The check of a stored file sends the row's size and hash, so the server's
// copy of other bytes is not present; a file without a row is asked about as
// such. An upload check never hands out the download address of another
// version: the server lacking this file gives an upload address.
TEST_F(FileOperationsTest, UploadCheckGivesAnUploadAddressUnlessPresent)
{
    struct Case
    {
        const char* name;
        // What the server holds of the file: nothing, the local bytes, or
        // another version.
        enum
        {
            Nothing,
            Same,
            Other
        } held;
        bool present;
        Types sent;
    };
    const Case cases[] = {
        {"server holds this file", Case::Same, true, {kCheck}},
        {"server holds another version", Case::Other, false, {kCheck, kUploadUrl}},
        {"server lacks the file", Case::Nothing, false, {kCheck, kUploadUrl}},
    };
    std::uint32_t next = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ID file(next++, 1, 1, 1);
        const FileInfo row = addLocal(file, "version one");
        if (c.held == Case::Same)
            server().hold(file, localBytes(file));
        else if (c.held == Case::Other)
            server().hold(file, encrypted("version two"));

        const FileCheck check = protoKernel()->checkFileForUpload(kDocument, file);
        EXPECT_EQ(check.present, c.present);
        EXPECT_EQ(check.address, storage().url(c.present ? storedPath(file) : uploadPath(file)));
        ASSERT_EQ(typesSent(), c.sent);
        const auto asked = lastRequest(kCheck).file_check().files(0);
        expectSizeAndHashOf(asked, row);
        EXPECT_EQ(row.hash, md5Hex(localBytes(file)));
        if (!c.present) {
            const auto upload = lastRequest(kUploadUrl).file_upload().files(0);
            expectSizeAndHashOf(upload, row);
        }
    }

    // No row: neither size nor hash is sent, and any held version counts.
    const ID unknown(200, 1, 1, 1);
    server().hold(unknown, encrypted("server only"));
    EXPECT_EQ(protoKernel()->checkFile(kDocument, unknown),
              (FileCheck{true, storage().url(storedPath(unknown))}));
    const auto asked = lastRequest(kCheck).file_check().files(0);
    EXPECT_FALSE(asked.has_size());
    EXPECT_FALSE(asked.has_hash());
    EXPECT_TRUE(transfers().empty());
}

// Uploading: a file the server holds is not sent again; otherwise it is put
// to the upload address and approved. A missing address, a refused transfer
// or a refused approval give 707, the approval only after the bytes went.
// The document-file upload does the same without asking first.
TEST_F(FileOperationsTest, UploadsWhatTheServerLacks)
{
    struct Case
    {
        const char* name;
        bool ifMissing; // uploadFileIfMissing, else uploadDocumentFile
        bool serverHoldsIt;
        int uploadCode;
        int putStatus;
        int approvalCode;
        int status;
        Types sent;
        std::vector<std::string> transfers;
    };
    const Case cases[] = {
        {"missing: put and approved",
         true,
         false,
         kOk,
         200,
         kOk,
         kOk,
         {kCheck, kUploadUrl, kApprove},
         {"PUT"}},
        {"present: nothing sent", true, true, kOk, 200, kOk, kOk, {kCheck}, {}},
        {"approval refused",
         true,
         false,
         kOk,
         200,
         403,
         kUploadFailed,
         {kCheck, kUploadUrl, kApprove},
         {"PUT"}},
        {"no upload address", true, false, 404, 200, kOk, kUploadFailed, {kCheck, kUploadUrl}, {}},
        {"transfer refused", true, false, kOk, 500, kOk, kUploadFailed, {kCheck, kUploadUrl}, {"PUT"}},
        {"document file, held: sent all the same",
         false,
         true,
         kOk,
         200,
         kOk,
         kOk,
         {kUploadUrl, kApprove},
         {"PUT"}},
        {"document file, approval refused",
         false,
         false,
         kOk,
         200,
         403,
         kUploadFailed,
         {kUploadUrl, kApprove},
         {"PUT"}},
    };
    std::uint32_t next = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ID file(next++, 2, 2, 2);
        const FileInfo row = addLocal(file, std::string("content of ") + c.name);
        const std::string local = localBytes(file);
        if (c.serverHoldsIt)
            server().hold(file, local);
        server().setUploadCode(c.uploadCode);
        server().setApprovalCode(c.approvalCode);
        FileStoragePeer::Behaviour behaviour;
        behaviour.putStatus = c.putStatus;
        storage().setBehaviour(uploadPath(file), behaviour);

        const int status = c.ifMissing ? protoKernel()->uploadFileIfMissing(kDocument, file)
                                       : protoKernel()->uploadDocumentFile(kDocument, file);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(typesSent(), c.sent);
        EXPECT_EQ(transfers(), c.transfers);
        if (!c.transfers.empty()) {
            // The file peer verified the bytes against the row's MD5.
            EXPECT_EQ(storage().file(uploadPath(file)), std::optional<std::string>(local));
            const auto asked = lastRequest(kUploadUrl).file_upload().files(0);
            expectSizeAndHashOf(asked, row);
        }
        // What the server holds afterwards is this very file.
        EXPECT_EQ(protoKernel()->checkFile(kDocument, file).present, c.status == kOk);
        (void)typesSent();
    }
}

// An upload whose answer was lost on its way back leaves the row incomplete,
// though the server took the file. The next upload finds it there and sends
// nothing; the row is then complete, as after an answered upload, so that
// the file is released at a log-out like any other.
TEST_F(FileOperationsTest, AFileTheServerTookWithoutAnAnswerCountsAsUploaded)
{
    const ID file(400, 2, 2, 2);
    (void)addLocal(file, "content the server took");
    FileStoragePeer::Behaviour behaviour;
    behaviour.putStatus = 500;
    storage().setBehaviour(uploadPath(file), behaviour);
    ASSERT_EQ(protoKernel()->uploadFileIfMissing(kDocument, file), kUploadFailed);
    FileInfo row;
    ASSERT_EQ(CQ::Storage::getInstance()->filesStorage()->getFile(file, row), CQ::Result::Ok);
    ASSERT_EQ(row.state, FileInfo::UploadIncomplete);

    server().hold(file, localBytes(file));
    ASSERT_EQ(protoKernel()->uploadFileIfMissing(kDocument, file), kOk);
    ASSERT_EQ(CQ::Storage::getInstance()->filesStorage()->getFile(file, row), CQ::Result::Ok);
    EXPECT_EQ(row.state, FileInfo::Complete);
    EXPECT_EQ(row.progress, 1.0f);
    EXPECT_TRUE(CQ::Storage::getInstance()->filesStorage()->releaseFile(file))
        << "a file the server holds is never released here";
}

// Downloading: nothing is fetched while the local copy is the server's; a
// file without a local copy is fetched from a download address without a
// check; a differing local copy is replaced from the check's address and its
// stale plain copy goes. Afterwards the stored file is the server's.
TEST_F(FileOperationsTest, DownloadsWhatIsMissingLocally)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> local; // plain content of the local copy
        std::optional<std::string> held;  // plain content the server holds
        bool bytesAtAddress;
        bool result;
        Types sent;
        std::vector<std::string> transfers;
    };
    const Case cases[] = {
        {"no local copy", std::nullopt, "server's content", true, true, {kDownloadUrl}, {"GET"}},
        {"local copy is the server's", "same content", "same content", true, true, {kCheck}, {}},
        {"local copy differs", "old content", "new content", true, true, {kCheck}, {"GET"}},
        {"server lacks the file", std::nullopt, std::nullopt, true, false, {kDownloadUrl}, {}},
        {"nothing at the address", std::nullopt, "lost content", false, false, {kDownloadUrl}, {"GET"}},
    };
    const auto files = FileManager::getInstance();
    std::uint32_t next = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ID file(next++, 3, 3, 3);
        std::string stalePlainCopy;
        if (c.local) {
            (void)addLocal(file, *c.local);
            stalePlainCopy = files->getFilePath(file, kKey);
            ASSERT_EQ(readFile(stalePlainCopy), *c.local);
        }
        if (c.held) {
            // The same bytes when the server holds the local copy.
            const std::string bytes = c.local == c.held ? localBytes(file) : encrypted(*c.held);
            if (c.bytesAtAddress)
                server().hold(file, bytes);
            else
                server().holdWithoutBytes(file, bytes);
        }

        EXPECT_EQ(protoKernel()->downloadFileIfMissing(kDocument, file), c.result);
        EXPECT_EQ(typesSent(), c.sent);
        EXPECT_EQ(transfers(), c.transfers);
        if (!c.result) {
            EXPECT_FALSE(files->isFileAvailable(file));
            continue;
        }
        if (c.local && c.local != c.held) {
            EXPECT_FALSE(exists(stalePlainCopy)) << stalePlainCopy;
        }
        EXPECT_EQ(readFile(files->getFilePath(file, kKey)), *c.held);
        EXPECT_EQ(localBytes(file), storage().file(storedPath(file)).value_or(""));
        // The row keeps the received bytes' MD5: the next check finds the
        // server's file present.
        EXPECT_TRUE(protoKernel()->checkFile(kDocument, file).present);
        (void)typesSent();
    }
}
