// The Box client against its loopback peer, with the session threshold
// scaled down to 16,384 bytes and the peer's part size 8,192: the part plan
// as a pure table, the account answered at once, the entries' kinds, uploads
// as one multipart form and through sessions committed with digests, the
// faults that end or repeat a step, and a file name that tries to break the
// form.
#include "Cloud/BoxApiController.h"
#include "ServiceRigs.h"
#include "shell/ShellTestMain.h"
#include "support/BoxPeer.h"
#include "support/QtWaits.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using CQ::Test::BoxPeer;
using CQ::Test::PeerRig;

constexpr qint64 Threshold = 16384;
constexpr qint64 PartSize = 8192;
constexpr const char* EntriesFolder = "entries-1";

// One upload's callbacks.
struct Outcome
{
    int calls = 0;
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    QString fileId;
};

// A plan as "first-last" texts, so a difference reads plainly.
QStringList planText(const std::vector<UploadPart>& parts)
{
    QStringList text;
    for (const UploadPart& part : parts)
        text.append(QStringLiteral("%1-%2").arg(part.first).arg(part.last));
    return text;
}

// The "content-range" of every part of a session upload of `size` bytes.
QStringList rangesOf(qint64 size, qint64 partSize)
{
    QStringList ranges;
    for (const UploadPart& part : BoxApiController::partPlan(size, partSize))
        ranges.append(QString::fromLatin1(contentRange(part, size)));
    return ranges;
}

QStringList texts(const std::vector<std::string>& items, std::size_t from = 0)
{
    QStringList list;
    for (std::size_t i = from; i < items.size(); ++i)
        list.append(QString::fromStdString(items[i]));
    return list;
}

// Requests that reached a session's own address (parts and commits), or
// those of them whose path ends in `ending` (the commits: "/commit"), whether
// they were answered or refused.
std::size_t sessionRequests(BoxPeer& peer, const std::string& ending = {})
{
    const auto exchanges = peer.api().exchanges();
    return static_cast<std::size_t>(
        std::count_if(exchanges.begin(), exchanges.end(), [&ending](const auto& exchange) {
            const std::string& path = exchange.request.path;
            return path.rfind("/api/2.0/files/upload_sessions/", 0) == 0 && path.size() >= ending.size() &&
                   path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
        }));
}

} // namespace

class BoxTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_rig.started);
        QVERIFY(m_folder.isValid());
        m_rig.peer.setSessionPartSize(PartSize);
        // A folder holding a file named in capitals, one with ".pdf" before
        // another extension, a folder named like a PDF and a link (a type
        // that is neither).
        BoxPeer& peer = m_rig.peer;
        peer.addFolder(BoxPeer::RootId, EntriesFolder, "Entries");
        peer.addFile(EntriesFolder, "e-1", "X.PDF", "x");
        peer.addFile(EntriesFolder, "e-2", "a.pdf.txt", "a");
        peer.addFolder(EntriesFolder, "e-3", "x.pdf");
        peer.addItem(BoxPeer::Item{"web_link", "e-4", "Link.pdf", EntriesFolder, ""});
        m_client = std::make_unique<BoxApiController>(m_rig.config(), Threshold);
        QVERIFY(CQ::Test::CloudRig::grant(*m_client).isEmpty());
    }

    void cleanup()
    {
        m_rig.peer.setSessionPartSize(PartSize);
        m_rig.peer.deferCommits(0, 0);
    }

    void partPlan_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QStringList>("plan");

        constexpr qint64 P = 8192;
        constexpr qint64 G = 3LL * 1024 * 1024 * 1024;
        QTest::newRow("52,428,799 bytes go as one form; no part size, no plan")
            << qint64(52'428'799) << qint64(0) << false << QStringList();
        QTest::newRow("52,428,800 bytes go through a session")
            << qint64(52'428'800) << qint64(-1) << true << QStringList();
        QTest::newRow("P bytes: one part") << P << P << false << QStringList{"0-8191"};
        QTest::newRow("3P bytes: three parts of P")
            << 3 * P << P << false << QStringList{"0-8191", "8192-16383", "16384-24575"};
        QTest::newRow("3P+1 bytes: a fourth part of one byte")
            << 3 * P + 1 << P << false << QStringList{"0-8191", "8192-16383", "16384-24575", "24576-24576"};
        QTest::newRow("3P bytes with P = 3 GiB")
            << 3 * G << G << true
            << QStringList{"0-3221225471", "3221225472-6442450943", "6442450944-9663676415"};
        QTest::newRow("3P+1 bytes with P = 3 GiB")
            << 3 * G + 1 << G << true
            << QStringList{"0-3221225471", "3221225472-6442450943", "6442450944-9663676415",
                           "9663676416-9663676416"};
    }

    void partPlan()
    {
        // Pure, no network: 52,428,799 bytes go multipart, 52,428,800 through
        // a session; with part size P (8,192 and 3 GiB), 3P bytes go in three
        // parts of P and 3P+1 in four, the last of one byte; a part size that
        // is not positive gives no plan.
        QFETCH(qint64, fileSize);
        QFETCH(qint64, partSize);
        QFETCH(bool, session);
        QFETCH(QStringList, plan);
        QCOMPARE(BoxApiController::usesSession(fileSize, BoxApiController::DefaultChunkedUploadThreshold),
                 session);
        QCOMPARE(planText(BoxApiController::partPlan(fileSize, partSize)), plan);
    }

    void aboutSync()
    {
        // aboutInfo calls back before it returns with no error, "No error",
        // no name or e-mail and the root "0", without a request.
        const std::size_t requests = m_rig.peer.api().requestCount();
        bool called = false;
        QStringList texts;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        m_client->aboutInfo(
            [&](QNetworkReply::NetworkError e, QString text, QString name, QString email, QString root) {
                called = true;
                error = e;
                texts = QStringList{text, name, email, root};
            });
        QVERIFY(called);
        QCOMPARE(error, QNetworkReply::NoError);
        QCOMPARE(texts, (QStringList{"No error", "", "", "0"}));
        QCoreApplication::processEvents();
        QCOMPARE(m_rig.peer.api().requestCount(), requests);
    }

    void entries_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("isFolder");

        QTest::newRow("X.PDF: the test is case-sensitive") << "e-1"
                                                           << "file"
                                                           << "X.PDF"
                                                           << "file" << false;
        QTest::newRow(".pdf before another extension") << "e-2"
                                                       << "file"
                                                       << "a.pdf.txt"
                                                       << "application/pdf" << false;
        QTest::newRow("a folder named x.pdf") << "e-3"
                                              << "folder"
                                              << "x.pdf"
                                              << "folder" << true;
        QTest::newRow("another type keeps its kind") << "e-4"
                                                     << "web_link"
                                                     << "Link.pdf"
                                                     << "application/pdf" << false;
    }

    void entries()
    {
        // An entry's type and name decide its MIME type and whether it is a
        // folder, the same through fileInfo and through the folder's
        // listing, whose kind is the type as given.
        QFETCH(QString, id);
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, mimeType);
        QFETCH(bool, isFolder);

        int calls = 0;
        QStringList info;
        bool folder = !isFolder;
        m_client->fileInfo(id, [&](QNetworkReply::NetworkError e, QString, QString icon, QString title,
                                   QString mime, bool isDir) {
            ++calls;
            info = QStringList{QString::number(e), icon, title, mime};
            folder = isDir;
        });
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(info, (QStringList{"0", "", name, mimeType}));
        QCOMPARE(folder, isFolder);

        QList<FileData> listed;
        m_client->searchFilesInFolder(QString::fromLatin1(EntriesFolder),
                                      [&](QNetworkReply::NetworkError e, QString, QList<FileData> entries) {
                                          ++calls;
                                          QCOMPARE(e, QNetworkReply::NoError);
                                          listed = entries;
                                      });
        CQ_TRY_COMPARE(calls, 2);
        const auto entry =
            std::find_if(listed.begin(), listed.end(), [&id](const FileData& data) { return data.id == id; });
        QVERIFY(entry != listed.end());
        QCOMPARE(entry->kind, kind);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->mimeType, mimeType);
    }

    void folderContent()
    {
        // A folder's children in the order listed; an unknown folder gives
        // the service's error and no identifiers.
        QList<QString> ids;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        int calls = 0;
        const auto record = [&](QNetworkReply::NetworkError e, QString, QList<QString> children) {
            ++calls;
            error = e;
            ids = children;
        };
        m_client->folderContent(QString::fromLatin1(EntriesFolder), record);
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(error, QNetworkReply::NoError);
        QCOMPARE(ids, (QList<QString>{"e-1", "e-2", "e-3", "e-4"}));
        m_client->folderContent(QStringLiteral("missing"), record);
        CQ_TRY_COMPARE(calls, 2);
        QCOMPARE(error, QNetworkReply::ContentNotFoundError);
        QVERIFY(ids.isEmpty());
    }

    void download()
    {
        // A file whose identifier needs escaping: its content request names
        // it as one path segment, the redirect is followed to the content
        // host without the bearer, and the file holds exactly the content.
        const std::string content = CQ::Test::randomContent(300000, 49);
        const std::string id = "d 1/#?";
        m_rig.peer.addFile(BoxPeer::RootId, id, "Download.pdf", content);
        const QString target = m_folder.filePath(QStringLiteral("download.pdf"));
        const std::size_t apiCalls = m_rig.peer.api().requestCount();
        const std::size_t contentCalls = m_rig.peer.content().requestCount();

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        m_client->downloadFile(QString::fromStdString(id), QStringLiteral("application/pdf"), target,
                               [&](QNetworkReply::NetworkError e, QString) {
                                   ++calls;
                                   error = e;
                               });
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(error, QNetworkReply::NoError);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray::fromStdString(content));

        const auto api = m_rig.peer.api().exchanges();
        QCOMPARE(api.size(), apiCalls + 1);
        QCOMPARE(api.back().request.path, std::string("/2.0/files/d%201%2F%23%3F/content"));
        QCOMPARE(api.back().status, 302);
        const auto fetched = m_rig.peer.content().exchanges();
        QCOMPARE(fetched.size(), contentCalls + 1);
        QVERIFY(!fetched.back().request.hasHeader("Authorization"));
    }

    void downloadLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the limit: taken") << qint64(300000) << true;
        QTest::newRow("one byte below: ended") << qint64(299999) << false;
    }

    void downloadLimit()
    {
        // A download of 300,000 bytes under a limit: at the limit the file
        // holds the content; one byte below, the download ends with
        // DownloadTooLargeError and leaves no file, not even a partial one.
        QFETCH(qint64, limit);
        QFETCH(bool, taken);
        const std::string content = CQ::Test::randomContent(300000, 50);
        const std::string id = "limited-" + std::to_string(limit);
        m_rig.peer.addFile(BoxPeer::RootId, id, "Limited.pdf", content);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString target = folder.filePath(QStringLiteral("limited.pdf"));

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        m_client->setDownloadLimit(limit);
        m_client->downloadFile(QString::fromStdString(id), QStringLiteral("application/pdf"), target,
                               [&](QNetworkReply::NetworkError e, QString) {
                                   ++calls;
                                   error = e;
                               });
        m_client->setDownloadLimit(-1);
        CQ_TRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(error, taken ? QNetworkReply::NoError : BoxApiController::DownloadTooLargeError);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 taken ? QStringList{QStringLiteral("limited.pdf")} : QStringList());
        if (taken) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == QByteArray::fromStdString(content));
        }
    }

    void transfers_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("peerPartSize");
        QTest::addColumn<int>("parts");

        QTest::newRow("16,383 bytes: one form") << qint64(16383) << PartSize << 0;
        QTest::newRow("16,384 bytes: two parts") << qint64(16384) << PartSize << 2;
        QTest::newRow("24,576 bytes: three parts") << qint64(24576) << PartSize << 3;
        QTest::newRow("24,577 bytes: four, the last of one byte") << qint64(24577) << PartSize << 4;
        QTest::newRow("2.5 MiB + 1 in parts of 1 MiB: the digest over several blocks")
            << qint64(5 * 512 * 1024 + 1) << qint64(1024 * 1024) << 3;
    }

    void transfers()
    {
        // 16,383 bytes as one multipart form; 16,384, 24,576 and 24,577
        // through sessions of 2, 3 and 4 parts (the last of one byte): the
        // peer assembles a file equal to the source and finds every range,
        // part digest, commit digest and part list right; each reports the
        // stored file's id; the source is open while the upload runs and
        // closed once it has called back.
        QFETCH(qint64, size);
        QFETCH(qint64, peerPartSize);
        QFETCH(int, parts);
        m_rig.peer.setSessionPartSize(peerPartSize);
        const QString name = QStringLiteral("scaled-%1.pdf").arg(size);
        const QString source = m_folder.filePath(name);
        const QByteArray content = CQ::Test::writeRandomFile(source, size, static_cast<unsigned>(size));
        QVERIFY(!content.isEmpty());
        const std::size_t forms = m_rig.peer.multipartUploads().size();
        const std::size_t sessions = m_rig.peer.sessions().size();
        const std::size_t problems = m_rig.peer.problems().size();

        Outcome out;
        upload(source, name, out);
        QCOMPARE(CQ::Test::openDescriptors(source), 1);
        CQ_TRY_COMPARE(out.calls, 1);
        QCOMPARE(CQ::Test::openDescriptors(source), 0);
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCoreApplication::processEvents();
        QCOMPARE(out.calls, 1);
        QCOMPARE(texts(m_rig.peer.problems(), problems), QStringList());

        const auto stored = m_rig.peer.childNamed(BoxPeer::RootId, name.toStdString());
        QVERIFY(stored.has_value());
        QVERIFY(QByteArray::fromStdString(stored->content) == content);
        QCOMPARE(out.fileId, QString::fromStdString(stored->id));
        if (parts == 0) {
            QCOMPARE(m_rig.peer.sessions().size(), sessions);
            QCOMPARE(m_rig.peer.multipartUploads().size(), forms + 1);
            const BoxPeer::MultipartUpload form = m_rig.peer.multipartUploads().back();
            QCOMPARE(form.boundary, std::string(BoxPeer::Boundary));
            QCOMPARE(form.partCount, std::size_t(2));
            QCOMPARE(form.contentType, std::string("application/pdf"));
            return;
        }
        QCOMPARE(m_rig.peer.multipartUploads().size(), forms);
        QCOMPARE(m_rig.peer.sessions().size(), sessions + 1);
        const BoxPeer::Session session = m_rig.peer.sessions().back();
        QCOMPARE(session.fileName, name.toStdString());
        QCOMPARE(session.fileSize, std::int64_t(size));
        QCOMPARE(session.ranges.size(), std::size_t(parts));
        QCOMPARE(texts(session.ranges), rangesOf(size, peerPartSize));
        QVERIFY(session.committed);
    }

    void sameNameIsNeverReplaced_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one form") << qint64(5000);
        QTest::newRow("session") << qint64(2 * PartSize);
    }

    void sameNameIsNeverReplaced()
    {
        // A name already in the folder: Box refuses it (409) and the upload
        // is called back once with ContentConflictError and no id; the old
        // file keeps its identifier and content.
        QFETCH(qint64, size);
        BoxPeer& peer = m_rig.peer;
        const std::string name = "Taken-" + std::to_string(size) + ".pdf";
        const std::string oldId = "taken-" + std::to_string(size);
        peer.addFile(BoxPeer::RootId, oldId, name, "%PDF-1.4 the user's own");
        const QString source = m_folder.filePath(QString::fromStdString(name));
        QVERIFY(!CQ::Test::writeRandomFile(source, size, 6).isEmpty());

        Outcome out;
        upload(source, QString::fromStdString(name), out);
        CQ_TRY_COMPARE(out.calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::ContentConflictError);
        QCOMPARE(out.fileId, QString());
        const auto kept = peer.childNamed(BoxPeer::RootId, name);
        QVERIFY(kept);
        QCOMPARE(kept->id, oldId);
        QCOMPARE(kept->content, std::string("%PDF-1.4 the user's own"));
        QCOMPARE(CQ::Test::openDescriptors(source), 0);
    }

    void deferredCommit_data()
    {
        QTest::addColumn<int>("deferrals");
        QTest::addColumn<bool>("completes");
        QTest::newRow("202 twice: committed again") << 2 << true;
        QTest::newRow("202 every time: given up") << 1000 << false;
    }

    void deferredCommit()
    {
        // A commit answered 202 with "Retry-After" stored nothing yet: the
        // commit is sent again after the wait until it is answered with the
        // file, whose id is reported; a session that never commits ends
        // with an error after a bounded number of commits, nothing stored.
        QFETCH(int, deferrals);
        QFETCH(bool, completes);
        BoxPeer& peer = m_rig.peer;
        peer.deferCommits(static_cast<std::size_t>(deferrals), 0);
        const QString name = QStringLiteral("deferred-%1.pdf").arg(deferrals);
        const QString source = m_folder.filePath(name);
        const QByteArray content = CQ::Test::writeRandomFile(source, 2 * PartSize, 8);
        QVERIFY(!content.isEmpty());
        const std::size_t commits = peer.commitRequests();
        const std::size_t problems = peer.problems().size();

        Outcome out;
        upload(source, name, out);
        CQ_TRY_COMPARE(out.calls, 1);
        QCoreApplication::processEvents();
        peer.deferCommits(0, 0);
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error == QNetworkReply::NoError, completes);
        QCOMPARE(texts(peer.problems(), problems), QStringList());
        const auto stored = peer.childNamed(BoxPeer::RootId, name.toStdString());
        QCOMPARE(stored.has_value(), completes);
        QCOMPARE(peer.sessions().back().committed, completes);
        if (completes) {
            QCOMPARE(out.fileId, QString::fromStdString(stored->id));
            QVERIFY(QByteArray::fromStdString(stored->content) == content);
            QCOMPARE(peer.commitRequests() - commits, std::size_t(deferrals + 1));
        } else {
            QCOMPARE(out.fileId, QString());
            QVERIFY(peer.commitRequests() - commits < 20);
        }
        QCOMPARE(CQ::Test::openDescriptors(source), 0);
    }

    void resetDuringTheCommitWait()
    {
        // A commit answered 202 waits out its "Retry-After" as an outstanding call of the client: a
        // reset (a sign-out) during the wait ends the upload at once as cancelled, and its commit is
        // never sent again. A second upload, deferred as long and started after the reset, is stored
        // only after the first one's wait would have ended.
        BoxPeer& peer = m_rig.peer;
        peer.deferCommits(1, 1);
        const QString name = QStringLiteral("reset-in-wait.pdf");
        const QString source = m_folder.filePath(name);
        QVERIFY(!CQ::Test::writeRandomFile(source, 2 * PartSize, 9).isEmpty());
        const std::size_t commits = sessionRequests(peer, "/commit");

        Outcome out;
        upload(source, name, out);
        CQ_TRY_COMPARE(m_client->delayedCalls(), 1);
        QCOMPARE(m_client->outstandingCalls(), 1);
        QCOMPARE(sessionRequests(peer, "/commit") - commits, std::size_t(1));
        m_client->reset();
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(m_client->outstandingCalls(), 0);
        QCOMPARE(m_client->delayedCalls(), 0);
        QCOMPARE(CQ::Test::openDescriptors(source), 0);

        QVERIFY(CQ::Test::CloudRig::grant(*m_client).isEmpty());
        peer.deferCommits(1, 1);
        const QString laterName = QStringLiteral("after-the-reset.pdf");
        const QString laterSource = m_folder.filePath(laterName);
        QVERIFY(!CQ::Test::writeRandomFile(laterSource, 2 * PartSize, 10).isEmpty());
        Outcome later;
        upload(laterSource, laterName, later);
        CQ_TRY_COMPARE(later.calls, 1);
        QCOMPARE(later.error, QNetworkReply::NoError);
        QCOMPARE(sessionRequests(peer, "/commit") - commits, std::size_t(3));
        QCOMPARE(out.calls, 1);
        QVERIFY(!peer.childNamed(BoxPeer::RootId, name.toStdString()).has_value());
    }

    void failures_data()
    {
        QTest::addColumn<int>("failedPart");
        QTest::addColumn<int>("failStatus");
        QTest::addColumn<qint64>("peerPartSize");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("partRequests");
        QTest::addColumn<int>("refreshes");

        QTest::newRow("the second part answered 500: ended")
            << 1 << 500 << PartSize << QNetworkReply::InternalServerError << 2 << 0;
        QTest::newRow("the second part answered 401: refreshed and sent again")
            << 1 << 401 << PartSize << QNetworkReply::NoError << 4 << 1;
        QTest::newRow("part_size 0: no part")
            << -1 << 0 << qint64(0) << QNetworkReply::ProtocolUnknownError << 0 << 0;
        QTest::newRow("no part_size: no part")
            << -1 << 0 << qint64(-1) << QNetworkReply::ProtocolUnknownError << 0 << 0;
    }

    void failures()
    {
        // A session upload of 24,576 bytes (three parts). The second part
        // answered 500: one error, no further part, no commit, nothing
        // stored. The second part answered 401: one refresh, that part read
        // and sent again, the upload completes. A "part_size" of 0, or none:
        // an error and no request to the session. Each calls back once and
        // closes the file.
        QFETCH(int, failedPart);
        QFETCH(int, failStatus);
        QFETCH(qint64, peerPartSize);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, partRequests);
        QFETCH(int, refreshes);
        BoxPeer& peer = m_rig.peer;
        peer.setSessionPartSize(peerPartSize < 0 ? std::nullopt : std::optional<std::int64_t>(peerPartSize));
        if (failedPart >= 0)
            peer.failPart(static_cast<std::size_t>(failedPart), failStatus);
        const QString name = QStringLiteral("failure-%1.pdf").arg(QTest::currentDataTag());
        const QString source = m_folder.filePath(QStringLiteral("failure.pdf"));
        const QByteArray content = CQ::Test::writeRandomFile(source, 3 * PartSize, 47);
        QVERIFY(!content.isEmpty());
        const std::size_t sessions = peer.sessions().size();
        const std::size_t sessionCalls = sessionRequests(peer);
        const std::size_t refreshed = peer.refreshesIssued();
        const std::size_t problems = peer.problems().size();

        Outcome out;
        upload(source, name, out);
        CQ_TRY_COMPARE(out.calls, 1);
        QCOMPARE(CQ::Test::openDescriptors(source), 0);
        QCoreApplication::processEvents();
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, error);
        QCOMPARE(peer.refreshesIssued() - refreshed, std::size_t(refreshes));
        QCOMPARE(texts(peer.problems(), problems), QStringList());
        QCOMPARE(peer.sessions().size(), sessions + 1);
        const BoxPeer::Session session = peer.sessions().back();
        QCOMPARE(session.partRequests, std::size_t(partRequests));
        const bool completes = error == QNetworkReply::NoError;
        QCOMPARE(session.committed, completes);
        // Parts, and a commit only when all went through.
        QCOMPARE(sessionRequests(peer) - sessionCalls, std::size_t(partRequests + (completes ? 1 : 0)));
        const auto stored = peer.childNamed(BoxPeer::RootId, name.toStdString());
        QCOMPARE(stored.has_value(), completes);
        if (completes)
            QVERIFY(QByteArray::fromStdString(stored->content) == content);
        else
            QVERIFY(out.fileId.isEmpty());
    }

    void dispositionName()
    {
        // A file name with '"' and CR LF reaches the peer as one file part
        // whose filename parameter holds %22, %0D and %0A; the form keeps its
        // two parts, the content arrives whole and is stored under the name
        // as given.
        const QString source = m_folder.filePath(QStringLiteral("disposition.pdf"));
        const QByteArray content = CQ::Test::writeRandomFile(source, 5000, 48);
        QVERIFY(!content.isEmpty());
        const std::size_t problems = m_rig.peer.problems().size();
        Outcome out;
        upload(source, QStringLiteral("q\"uote\r\nline.pdf"), out);
        CQ_TRY_COMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCOMPARE(texts(m_rig.peer.problems(), problems), QStringList());
        const BoxPeer::MultipartUpload form = m_rig.peer.multipartUploads().back();
        QCOMPARE(form.partCount, std::size_t(2));
        QCOMPARE(form.folderId, std::string(BoxPeer::RootId));
        QCOMPARE(form.fileName, std::string("q%22uote%0D%0Aline.pdf"));
        QVERIFY(QByteArray::fromStdString(form.content) == content);
        const auto stored = m_rig.peer.childNamed(BoxPeer::RootId, "q\"uote\r\nline.pdf");
        QVERIFY(stored);
        QVERIFY(QByteArray::fromStdString(stored->content) == content);
    }

    void cleanupTestCase() { m_client.reset(); }

private:
    // Uploads `source` as `name` into the root, recording into `out`.
    void upload(const QString& source, const QString& name, Outcome& out)
    {
        m_client->uploadFile(QStringLiteral("application/pdf"), source, name,
                             QString::fromLatin1(BoxPeer::RootId),
                             [&out](QNetworkReply::NetworkError error, QString, QString fileId) {
                                 ++out.calls;
                                 out.error = error;
                                 out.fileId = fileId;
                             });
    }

    PeerRig<BoxPeer> m_rig{CloudService::Box};
    std::unique_ptr<BoxApiController> m_client;
    QTemporaryDir m_folder;
};

CQ_SHELL_TEST_MAIN(BoxTest)
#include "BoxTest.moc"
