/*
 * Runs HttpFileTransfer's uploads and downloads against a scripted file server and checks what
 * ends up on both sides. Tests put files into the peer, or set a behaviour or handler for a path,
 * run a transfer, then compare its return value with the bytes on disk, the recorded exchanges and
 * the values kept by the transfer object. GoogleTest builds a new fixture for each test, so each
 * starts with its own temporary folder and a freshly started peer, and connection and request
 * counts can be compared as absolute numbers. Where one transfer object runs several cases, their
 * order matters, because the state left by one case is what the next must overwrite.
 */
#include "files/HttpFileTransfer.h"

#include "foundation/Crypto.h"
#include "support/FileStoragePeer.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::HttpFileTransfer;
using CQ::Test::FileStoragePeer;
using CQ::Test::HttpTestRequest;
using CQ::Test::HttpTestResponse;
using CQ::Test::TempFolder;
using CQ::Test::TestCA;

namespace {

// Bytes that differ from position to position, so a misplaced part shows.
std::string content(std::size_t size)
{
    std::string bytes(size, '\0');
    // The factor 131 is odd, so i * 131 alone would repeat every 256 bytes; adding i / 251 shifts
    // that pattern. Byte 0 is 0, while byte 256 is (33536 + 1) & 0xff = 1. The value depends on
    // the position only, so a shorter content() is always a prefix of a longer one, which the
    // tests for cut and stalled bodies rely on.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before a transfer opens it. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so comparing with "" does not tell a
    // missing file from an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return CQ::Crypto::md5HexOfStream(stream);
}

class HttpFileTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder or server.
        ASSERT_TRUE(m_folder.valid());
        ASSERT_TRUE(m_peer.start());
    }

    static std::string caBundle() { return TestCA::shared().caBundlePath(); }

    // Compares as a flag: a mismatch of large contents would flood the log.
    bool holds(const std::string& name, const std::string& bytes) const
    {
        return readFile(m_folder / name) == bytes;
    }

    TempFolder m_folder;
    FileStoragePeer m_peer;
};

} // namespace

// Only a verified upload answered 200 succeeds; 201, 204 and a body the server rejects fail.
TEST_F(HttpFileTransferTest, UploadSucceedsOnlyWith200)
{
    // Over 1 MiB, where libcurl would otherwise wait for "100 Continue".
    const std::string bytes = content(1024 * 1024 + 7);
    writeFile(m_folder / "local", bytes);
    struct Case
    {
        // The status the peer is told to answer with once it has accepted the body.
        int status;
        // Whether the MD5 given to upload() matches the body. The peer keeps the file only if it
        // does, whatever status is configured.
        bool correctMd5;
        bool succeeds;
    };
    // With 201 and 204 the body is stored and upload() still returns false; in the last case the
    // configured 200 does not help, because the MD5 is wrong and nothing is stored.
    const std::vector<Case> cases = {
        {200, true, true}, {201, true, false}, {204, true, false}, {200, false, false}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "status " << c.status << (c.correctMd5 ? "" : ", wrong MD5"));
        // Each case has its own path, so file(path) cannot show what an earlier case stored.
        const std::string path = "/upload/" + std::to_string(i);
        m_peer.setBehaviour(path, {false, std::nullopt, c.status});
        HttpFileTransfer transfer(caBundle());
        int calls = 0;

        // The progress function counts its calls and returns true each time, since returning false
        // would abort the transfer.
        const bool uploaded = transfer.upload(m_folder / "local", m_peer.url(path),
                                              c.correctMd5 ? md5Hex(bytes) : md5Hex("other"),
                                              [&](double, double) { return ++calls > 0; });

        EXPECT_EQ(uploaded, c.succeeds);
        EXPECT_EQ(m_peer.file(path).has_value(), c.correctMd5);
        // Reads as "if the MD5 was right, the stored bytes are the sent ones"; with a wrong MD5
        // there is nothing to compare.
        EXPECT_TRUE(!c.correctMd5 || m_peer.file(path) == bytes);
        EXPECT_FALSE(m_peer.http().exchanges().back().request.hasHeader("Expect"));
        EXPECT_GT(calls, 0);
        // Both values reach the full size in the failing cases too: the whole body was sent before
        // the answer decided the result.
        EXPECT_EQ(transfer.lastTotal(), static_cast<double>(bytes.size()));
        EXPECT_EQ(transfer.lastNow(), static_cast<double>(bytes.size()));
    }
}

// A missing file, an empty file or a folder is not uploaded: nothing reaches the server.
TEST_F(HttpFileTransferTest, UploadOfNothingSendsNothing)
{
    writeFile(m_folder / "empty", "");
    HttpFileTransfer transfer(caBundle());

    for (const std::string& path : {m_folder / "missing", m_folder / "empty", m_folder.path()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(transfer.upload(path, m_peer.url("/file"), md5Hex("")));
    }
    // Zero connections, not just zero requests: upload() gives up on these paths before it
    // contacts the server.
    EXPECT_EQ(m_peer.http().server().connectionsAccepted(), 0u);
}

// A fresh download replaces a longer local file and reports the whole size.
TEST_F(HttpFileTransferTest, DownloadReplacesTheLocalFile)
{
    const std::string bytes = content(200 * 1024);
    m_peer.setFile("/file", bytes);
    // The old file has 307203 bytes and begins with the same 204800 bytes as the new one. Only the
    // length can therefore show a missing truncation, which would leave 102403 old bytes at the
    // end.
    writeFile(m_folder / "local", content(300 * 1024) + "old");
    HttpFileTransfer transfer(caBundle());

    EXPECT_TRUE(
        transfer.download(m_folder / "local", m_peer.url("/file"), [](double, double) { return true; }));

    EXPECT_TRUE(holds("local", bytes));
    EXPECT_EQ(transfer.lastTotal(), static_cast<double>(bytes.size()));
    EXPECT_EQ(transfer.lastNow(), static_cast<double>(bytes.size()));
}

// A bundle held in memory is what the transfer trusts: the server's own CA verifies it, another CA
// does not, and no file is read for it.
TEST_F(HttpFileTransferTest, TrustsTheBundleHeldInMemory)
{
    m_peer.setFile("/file", "bytes");
    struct Case
    {
        std::string pem;
        bool succeeds;
    };
    for (const Case& c :
         {Case{readFile(caBundle()), true}, Case{readFile(TestCA::shared().otherCABundlePath()), false}}) {
        // The path beside the PEM text names no existing file, so the successful case can only
        // have got its CA from memory.
        HttpFileTransfer transfer(CQ::Curl::CaCertificates{c.pem, "/nonexistent/cacert.pem"});
        EXPECT_EQ(transfer.download(m_folder / "local", m_peer.url("/file")), c.succeeds);
    }
}

// The parameter is true when the server ignores the Range header.
class ResumeTest : public HttpFileTransferTest, public ::testing::WithParamInterface<bool>
{};

// A download cut at 40 % and resumed ends with the exact bytes, whether the server sends the
// rest (206) or ignores the range and sends the whole file again (200).
TEST_P(ResumeTest, ResumedDownloadEndsWithTheExactBytes)
{
    const bool ignoreRange = GetParam();
    const std::string bytes = content(256 * 1024);
    // Integer division rounds down: 262144 * 40 / 100 gives 104857, so the resumed request must
    // carry "bytes=104857-".
    const std::size_t cut = bytes.size() * 40 / 100;
    m_peer.setFile("/file", bytes);
    m_peer.setBehaviour("/file", {ignoreRange, cut, 200});
    HttpFileTransfer transfer(caBundle());

    // The body ends early, so the download fails, but the bytes received stay on disk as the start
    // for the resume.
    EXPECT_FALSE(transfer.download(m_folder / "local", m_peer.url("/file")));
    EXPECT_TRUE(holds("local", bytes.substr(0, cut)));

    // The last argument asks to resume; the empty progress function is there only to reach it. The
    // behaviour is not set again, so this passes only if the peer's cut applies to the first
    // answer alone.
    EXPECT_TRUE(transfer.download(m_folder / "local", m_peer.url("/file"), {}, true));
    EXPECT_TRUE(holds("local", bytes));

    const auto exchanges = m_peer.http().exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[1].request.header("Range"), "bytes=" + std::to_string(cut) + "-");
    // The status proves which way the server took. With 200 the whole file comes again and has to
    // replace the part, since appending it would give 104857 bytes too many.
    EXPECT_EQ(exchanges[1].status, ignoreRange ? 200 : 206);
}

// The generator turns the parameter into a readable test name; GoogleTest requires such names to
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Server, ResumeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoresRange" : "HonoursRange"; });

// Answers that do not continue the local file fail and leave it as it was.
TEST_F(HttpFileTransferTest, ResumeKeepsThePartOnDiskOnUnfitAnswers)
{
    const std::string bytes = content(64 * 1024);
    const std::string part = bytes.substr(0, 1000);
    // Builds a handler that answers 206 from a chosen offset, whatever range was requested. The
    // offset is captured by value because it is a parameter that ends with this call, while the
    // handler runs later.
    const auto partialFrom = [&](std::size_t first) {
        return [&bytes, first](const HttpTestRequest&) {
            HttpTestResponse response;
            response.status = 206;
            // For offset 0 and 65536 bytes this gives "bytes 0-65535/65536"; the end position is
            // inclusive, hence the - 1.
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                               std::to_string(bytes.size() - 1) + "/" +
                                                               std::to_string(bytes.size()));
            response.body = bytes.substr(first);
            return response;
        };
    };
    struct Case
    {
        const char* name;
        std::string local;
        // An empty handler leaves the path to the peer's built-in answer.
        FileStoragePeer::Handler handler;
    };
    // In the first case the client holds 1000 bytes and needs the answer to start at 1000, not 0.
    // In the second the local file is empty, so there is nothing to resume from and a 206 was not
    // asked for. In the last the served file is itself 1000 bytes long, so a range from 1000
    // starts past its end.
    const std::vector<Case> cases = {
        {"206 starting elsewhere", part, partialFrom(0)},
        {"206 to a request without range", "", partialFrom(0)},
        {"404 with a body", part, [](const HttpTestRequest&) { return HttpTestResponse::text(404, "gone"); }},
        {"416 past the end", part, {}},
    };
    m_peer.setFile("/file", part); // the built-in answer: the local part is already all there is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.setHandler("/file", c.handler);
        writeFile(m_folder / "local", c.local);
        HttpFileTransfer transfer(caBundle());

        EXPECT_FALSE(transfer.download(m_folder / "local", m_peer.url("/file"), {}, true));
        EXPECT_TRUE(holds("local", c.local));
    }
    // Confirms that the last case really met a 416 and did not fail for another reason.
    EXPECT_EQ(m_peer.http().exchanges().back().status, 416);
}

// A progress function returning false stops the transfer; the last values stay readable.
TEST_F(HttpFileTransferTest, ProgressCanAbort)
{
    const std::string bytes = content(4 * 1024 * 1024);
    m_peer.setFile("/file", bytes);
    HttpFileTransfer transfer(caBundle());

    // Goes on while no byte has arrived and stops at the first report of data. The 4 MiB body is
    // large enough for that report to come before the end.
    EXPECT_FALSE(transfer.download(m_folder / "local", m_peer.url("/file"),
                                   [](double, double now) { return now == 0; }));

    EXPECT_EQ(transfer.lastTotal(), static_cast<double>(bytes.size()));
    EXPECT_GT(transfer.lastNow(), 0);
    EXPECT_LT(transfer.lastNow(), transfer.lastTotal());
    // The last reported count must equal the size on disk, so the bytes received before the abort
    // are kept and none is counted without being written.
    EXPECT_EQ(readFile(m_folder / "local").size(), static_cast<std::size_t>(transfer.lastNow()));
}

// lastStatus() gives the final answer's status of the latest transfer, also of a failed one, and 0
// when no answer came. One object runs every case, so a status never leaks into the next transfer.
TEST_F(HttpFileTransferTest, LastStatusIsTheLatestFinalAnswer)
{
    const std::string bytes = content(64 * 1024);
    m_peer.setFile("/file", bytes);
    m_peer.setFile("/cut", bytes);
    m_peer.setHandler(
        "/moved", [&](const HttpTestRequest&) { return HttpTestResponse::redirect(m_peer.url("/file")); });
    m_peer.setBehaviour("/created", {false, std::nullopt, 201});
    writeFile(m_folder / "upload", bytes);
    HttpFileTransfer transfer(caBundle());
    struct Case
    {
        const char* name;
        std::function<bool()> run;
        bool succeeds;
        long status;
    };
    // The returned function runs after this call has ended, so path and resume are copied into it,
    // while the transfer is shared by reference.
    const auto download = [&](const char* path, bool resume) {
        return
            [&, path, resume] { return transfer.download(m_folder / "local", m_peer.url(path), {}, resume); };
    };
    // The order matters. The missing upload follows two answers of 200, so a status left over
    // would show instead of 0. "Rest of a part" completes the local file, and "part already whole"
    // then asks for a range from its end and gets 416.
    const std::vector<Case> cases = {
        {"whole file", download("/file", false), true, 200},
        {"redirected", download("/moved", false), true, 200},
        {"missing upload", [&] { return transfer.upload(m_folder / "none", m_peer.url("/x"), md5Hex("")); },
         false, 0},
        {"rest of a part",
         [&] {
             writeFile(m_folder / "local", bytes.substr(0, 1000));
             return transfer.download(m_folder / "local", m_peer.url("/file"), {}, true);
         },
         true, 206},
        {"part already whole", download("/file", true), false, 416},
        {"unknown file", download("/none", false), false, 404},
        {"cut body",
         [&] {
             // The status line arrives before the body is cut, so the failed transfer still
             // reports 200.
             m_peer.setBehaviour("/cut", {false, std::size_t{1000}, 200});
             return transfer.download(m_folder / "local", m_peer.url("/cut"));
         },
         false, 200},
        {"upload answered 201",
         [&] { return transfer.upload(m_folder / "upload", m_peer.url("/created"), md5Hex(bytes)); }, false,
         201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.succeeds);
        EXPECT_EQ(transfer.lastStatus(), c.status);
    }
}

// A failed transfer says why in words of its own, never the server's, and the next transfer that
// succeeds says nothing. One object runs every case.
TEST_F(HttpFileTransferTest, LastFailureSaysWhy)
{
    const std::string bytes = content(16 * 1024);
    // Sent as the body of the refusals; the loop below searches each failure text for a piece of
    // it.
    const std::string serverWords = "<b>internal detail</b>";
    m_peer.setFile("/file", bytes);
    m_peer.setHandler("/refused",
                      [&](const HttpTestRequest&) { return HttpTestResponse::text(403, serverWords); });
    m_peer.setHandler("/broken",
                      [&](const HttpTestRequest&) { return HttpTestResponse::text(500, serverWords); });
    const std::string port = std::to_string(m_peer.http().port());
    m_peer.setHandler("/plain", [port](const HttpTestRequest&) {
        return HttpTestResponse::redirect("http://127.0.0.1:" + port + "/file");
    });
    writeFile(m_folder / "upload", bytes);
    HttpFileTransfer transfer(caBundle());
    // A second object is needed for the certificate case, because the CA is fixed when a transfer
    // is constructed.
    HttpFileTransfer untrusting(
        CQ::Curl::CaCertificates{readFile(TestCA::shared().otherCABundlePath()), "/nonexistent/cacert.pem"});
    struct Case
    {
        const char* name;
        std::function<bool()> run;
        // The exact text expected from lastFailure(). Empty also means that the transfer must
        // succeed.
        std::string failure;
        // The object that ran the case and is asked for its failure.
        const HttpFileTransfer* by;
    };
    const auto download = [&](HttpFileTransfer& by, const char* path, std::string local = "local") {
        return [&by, this, path, local] { return by.download(m_folder / local, m_peer.url(path)); };
    };
    // Both successful cases come right after a failure of the same object, so they show that a
    // success clears the earlier text.
    const std::vector<Case> cases = {
        {"certificate of another CA", download(untrusting, "/file"),
         "the file server's certificate is not trusted", &untrusting},
        {"download refused", download(transfer, "/refused"),
         "the file server refused the transfer (HTTP 403)", &transfer},
        {"whole file", download(transfer, "/file"), "", &transfer},
        {"upload answered 500",
         [&] { return transfer.upload(m_folder / "upload", m_peer.url("/broken"), md5Hex(bytes)); },
         "the file server answered with an error (HTTP 500)", &transfer},
        {"missing upload", [&] { return transfer.upload(m_folder / "none", m_peer.url("/x"), md5Hex("")); },
         "the file to send is missing or empty on this computer", &transfer},
        {"target in no folder", download(transfer, "/file", "no-folder/local"),
         "the file could not be written on this computer", &transfer},
        {"redirected to http", download(transfer, "/plain"),
         "the file server sent the transfer to an address that is not secure", &transfer},
        {"upload accepted",
         [&] { return transfer.upload(m_folder / "upload", m_peer.url("/accepted"), md5Hex(bytes)); }, "",
         &transfer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool succeeded = c.run();
        EXPECT_EQ(succeeded, c.failure.empty());
        EXPECT_EQ(c.by->lastFailure(), c.failure);
        EXPECT_EQ(c.by->lastFailure().find("internal detail"), std::string::npos);
    }
}

// Redirections are followed to https only; one to http is refused without a connection.
TEST_F(HttpFileTransferTest, FollowsRedirectionsOnlyToHttps)
{
    const std::string bytes = content(10 * 1024);
    m_peer.setFile("/file", bytes);
    const std::string port = std::to_string(m_peer.http().port());
    m_peer.setHandler(
        "/secure", [&](const HttpTestRequest&) { return HttpTestResponse::redirect(m_peer.url("/file")); });
    m_peer.setHandler("/plain", [port](const HttpTestRequest&) {
        return HttpTestResponse::redirect("http://127.0.0.1:" + port + "/file");
    });
    HttpFileTransfer transfer(caBundle());

    EXPECT_TRUE(transfer.download(m_folder / "secure", m_peer.url("/secure")));
    EXPECT_TRUE(holds("secure", bytes));
    // One connection for the redirecting path and one for its target.
    EXPECT_EQ(m_peer.http().server().connectionsAccepted(), 2u);

    EXPECT_FALSE(transfer.download(m_folder / "plain", m_peer.url("/plain")));
    // Only the request for /plain adds a connection. Had the redirection been followed, even
    // unsuccessfully, the peer would have accepted a fourth.
    EXPECT_EQ(m_peer.http().server().connectionsAccepted(), 3u);
    EXPECT_EQ(m_peer.http().requestCount(), 3u);
}

// A server that stalls mid-body fails the transfer once the time limit has passed.
TEST_F(HttpFileTransferTest, GivesUpAfterTheTimeLimit)
{
    m_peer.setHandler("/file", [](const HttpTestRequest&) {
        HttpTestResponse stalled;
        stalled.body = content(4096);
        stalled.ending = HttpTestResponse::Ending::Hold;
        // Of the 4096 bytes only 100 are sent, then the connection is held open, so only the
        // client's time limit of 300 ms can end the transfer.
        stalled.bodyBytesSent = 100;
        return stalled;
    });
    HttpFileTransfer transfer(caBundle(), std::chrono::milliseconds(300));

    EXPECT_FALSE(transfer.download(m_folder / "local", m_peer.url("/file")));
    // The bytes that came before the stall stay on disk; content(100) equals the first 100 bytes
    // of content(4096).
    EXPECT_TRUE(holds("local", content(100)));
}
