// The Google Drive client's requests and replies against a loopback Drive:
// account and file information, children, listings, downloads and uploads,
// names and identifiers that need escaping, and bodies that are not JSON.
#include "Cloud/GoogleDriveApiController.h"
#include "CloudRig.h"
#include "shell/ShellTestMain.h"
#include "support/QtWaits.h"

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

using namespace CQ::Test;

namespace {

constexpr const char* ContractsId = "fold'er\\1";

// Everything a Drive operation can call back, whichever it was.
struct Outcome
{
    bool called = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QStringList texts;
    QList<QString> ids;
    QList<FileData> entries;
    bool isFolder = false;

    [[nodiscard]] bool emptyData() const
    {
        for (const QString& text : texts) {
            if (!text.isEmpty())
                return false;
        }
        return ids.isEmpty() && entries.isEmpty() && !isFolder;
    }
};

// Starts one operation of `client`, recording into `out`.
using Operation = std::function<void(GoogleDriveApiController& client, Outcome& out)>;

Operation about()
{
    return [](GoogleDriveApiController& client, Outcome& out) {
        client.aboutInfo([&out](auto error, QString, QString name, QString email, QString root) {
            out = {true, error, {name, email, root}, {}, {}, false};
        });
    };
}

Operation fileInfo(const QString& id)
{
    return [id](GoogleDriveApiController& client, Outcome& out) {
        client.fileInfo(id,
                        [&out](auto error, QString, QString icon, QString title, QString mime, bool folder) {
                            out = {true, error, {icon, title, mime}, {}, {}, folder};
                        });
    };
}

Operation folderContent(const QString& id)
{
    return [id](GoogleDriveApiController& client, Outcome& out) {
        client.folderContent(
            id, [&out](auto error, QString, QList<QString> ids) { out = {true, error, {}, ids, {}, false}; });
    };
}

Operation search(const QString& id)
{
    return [id](GoogleDriveApiController& client, Outcome& out) {
        client.searchFilesInFolder(id, [&out](auto error, QString, QList<FileData> entries) {
            out = {true, error, {}, {}, entries, false};
        });
    };
}

// Runs `operation` and waits for its callback; false when none came.
bool run(GoogleDriveApiController& client, const Operation& operation, Outcome& out)
{
    out = {};
    operation(client, out);
    return CQ::Test::waitFor([&] { return out.called; });
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Whether a descriptor of this process is open on `path` (also after it was
// removed: the link then reads "<path> (deleted)").
bool holdsOpen(const QString& path)
{
    const QByteArray wanted = QFile::encodeName(path);
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n =
            ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)).startsWith(wanted))
            return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class GoogleDriveTest final : public QObject
{
    Q_OBJECT

private:
    CloudRig m_rig;
    std::unique_ptr<GoogleDriveApiController> m_client;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_rig.started);
        QVERIFY(m_folder.isValid());
        // root: "Contracts" (an identifier with a quote and a backslash, two
        // files in it), "Lease.pdf", "Upper" (its type in upper case), and an
        // identifier with the characters a path or query would split on.
        GoogleDrivePeer& peer = m_rig.peer;
        peer.addFolder("root", ContractsId, "Contracts");
        peer.addFile(ContractsId, "c-2", "Second.pdf", "application/pdf", "second");
        peer.addFile(ContractsId, "c-1", "First.txt", "text/plain", "first");
        peer.addFile("root", "lease-1", "Lease.pdf", "application/pdf", "%PDF-1.4 lease");
        peer.addFolder("root", "upper-1", "Upper", "APPLICATION/VND.GOOGLE-APPS.FOLDER");
        peer.addFile("root", "odd/id?x=1#+ &", "Odd.txt", "text/plain", "odd");
        m_client = std::make_unique<GoogleDriveApiController>(m_rig.config());
        const QString failure = CloudRig::grant(*m_client);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_client.reset(); }

    void about()
    {
        // The account's name, e-mail address and root folder.
        Outcome out;
        QVERIFY(run(*m_client, ::about(), out));
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCOMPARE(out.texts, (QStringList{"Quill Tester", "tester@quill.invalid", "root"}));
    }

    void fileInfo_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("isFolder");

        QTest::newRow("a PDF file") << "lease-1" << QNetworkReply::NoError << "Lease.pdf"
                                    << "application/pdf" << false;
        QTest::newRow("a folder type in upper case") << "upper-1" << QNetworkReply::NoError << "Upper"
                                                     << "APPLICATION/VND.GOOGLE-APPS.FOLDER" << true;
        QTest::newRow("a folder with a quote and a backslash in its identifier")
            << ContractsId << QNetworkReply::NoError << "Contracts"
            << GoogleDriveApiController::FolderMimeType << true;
        QTest::newRow("an identifier with / ? # + & and a blank")
            << "odd/id?x=1#+ &" << QNetworkReply::NoError << "Odd.txt"
            << "text/plain" << false;
        QTest::newRow("an unknown identifier")
            << "missing" << QNetworkReply::ContentNotFoundError << QString() << QString() << false;
    }

    void fileInfo()
    {
        // A file's title and type, and whether it is a folder (the type
        // compared ignoring case); the identifier reaches the service whole
        // as one path segment; an unknown one gives the service's error and
        // no data.
        QFETCH(QString, id);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QString, title);
        QFETCH(QString, mimeType);
        QFETCH(bool, isFolder);

        Outcome out;
        QVERIFY(run(*m_client, ::fileInfo(id), out));
        QCOMPARE(out.error, error);
        QCOMPARE(out.texts.at(1), title);
        QCOMPARE(out.texts.at(2), mimeType);
        QCOMPARE(out.isFolder, isFolder);
        if (error == QNetworkReply::NoError)
            QVERIFY(!out.texts.at(0).isEmpty());
        else
            QVERIFY(out.emptyData());
    }

    void folderContent()
    {
        // The children's identifiers in the order the service lists them.
        Outcome out;
        QVERIFY(run(*m_client, ::folderContent(QString::fromLatin1(ContractsId)), out));
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCOMPARE(out.ids, (QList<QString>{"c-1", "c-2"}));
        QVERIFY(run(*m_client, ::folderContent(QStringLiteral("root")), out));
        QCOMPARE(out.ids,
                 (QList<QString>{QString::fromLatin1(ContractsId), "lease-1", "odd/id?x=1#+ &", "upper-1"}));
    }

    void listingQuery()
    {
        // The listing of a folder whose identifier holds a quote and a
        // backslash: the service reads "'fold\'er\\1' in parents", the
        // query travels percent-encoded (no raw quote, no "+" that would
        // read as a blank), and every entry keeps its kind, identifier, name
        // and type.
        Outcome out;
        QVERIFY(run(*m_client, search(QString::fromLatin1(ContractsId)), out));
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCOMPARE(m_rig.peer.queries().back(), std::string("'fold\\'er\\\\1' in parents"));
        const std::string target = m_rig.peer.api().exchanges().back().request.target;
        QVERIFY2(target.find('\'') == std::string::npos && target.find('+') == std::string::npos,
                 target.c_str());
        QCOMPARE(out.entries.size(), 2);
        const FileData& first = out.entries.at(0);
        QCOMPARE(first.kind, QStringLiteral("drive#file"));
        QCOMPARE(first.id, QStringLiteral("c-1"));
        QCOMPARE(first.name, QStringLiteral("First.txt"));
        QCOMPARE(first.mimeType, QStringLiteral("text/plain"));
        QCOMPARE(out.entries.at(1).id, QStringLiteral("c-2"));
        QCOMPARE(out.entries.at(1).mimeType, QStringLiteral("application/pdf"));
    }

    void downloadOverOldFile()
    {
        // 300 000 bytes downloaded over an older, longer file: the file then
        // holds exactly the content, and nothing else is left in its folder.
        const std::string content = randomContent(300000, 46);
        m_rig.peer.addFile("root", "big-1", "Big.bin", "application/octet-stream", content);
        const QString folder = m_folder.filePath(QStringLiteral("download"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/Big.bin");
        QVERIFY(writeBytes(target, QByteArray(400000, 'o')));

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        m_client->downloadFile(QStringLiteral("big-1"), QStringLiteral("application/octet-stream"), target,
                               [&](QNetworkReply::NetworkError e, QString) {
                                   error = e;
                                   ++calls;
                               });
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(error, QNetworkReply::NoError);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray::fromStdString(content));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Big.bin"});
        const std::string sent = m_rig.peer.api().exchanges().back().request.target;
        QCOMPARE(sent, std::string("/drive/v3/files/big-1?alt=media"));
    }

    void upload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QByteArray>("metadata");

        QTest::newRow("a double quote")
            << "a\"b.pdf"
            << "root" << QByteArray("{\"name\": \"a\\\"b.pdf\", \"parents\": [\"root\"]}");
        QTest::newRow("backslashes in the name and the parent")
            << "back\\slash.pdf" << ContractsId
            << QByteArray("{\"name\": \"back\\\\slash.pdf\", \"parents\": [\"fold'er\\\\1\"]}");
        QTest::newRow("control characters")
            << "tab\there\x01.pdf"
            << "root" << QByteArray("{\"name\": \"tab\\there\\u0001.pdf\", \"parents\": [\"root\"]}");
    }

    void upload()
    {
        // An upload's metadata is exactly the two keys with the name and the
        // parent escaped as JSON; the file's bytes arrive whole with its
        // type; the new identifier is called back. The file is open when
        // uploadFile() returns (its source is removed at once and the upload
        // still completes) and closed after the callback.
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QByteArray, metadata);

        const QByteArray content = QByteArray::fromStdString(randomContent(70000, 7));
        const QString source =
            m_folder.filePath(QStringLiteral("source-%1.pdf").arg(QTest::currentDataTag()));
        QVERIFY(writeBytes(source, content));
        const std::size_t before = m_rig.peer.uploads().size();

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        QString id;
        m_client->uploadFile(QStringLiteral("application/pdf"), source, name, parent,
                             [&](QNetworkReply::NetworkError e, QString, QString fileId) {
                                 error = e;
                                 id = fileId;
                                 ++calls;
                             });
        QVERIFY(QFile::remove(source));
        QVERIFY(holdsOpen(source));
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(error, QNetworkReply::NoError);
        QVERIFY(!holdsOpen(source));

        const std::vector<GoogleDrivePeer::Upload> uploads = m_rig.peer.uploads();
        QCOMPARE(uploads.size(), before + 1);
        const GoogleDrivePeer::Upload& stored = uploads.back();
        QCOMPARE(QByteArray::fromStdString(stored.metadata), metadata);
        QCOMPARE(stored.contentType, std::string("application/pdf"));
        QVERIFY(QByteArray::fromStdString(stored.content) == content);
        QCOMPARE(id, QString::fromStdString(stored.id));
        const auto entry = m_rig.peer.entry(stored.id);
        QVERIFY(entry.has_value());
        QCOMPARE(QString::fromStdString(entry->name), name);
        QCOMPARE(QString::fromStdString(entry->parent), parent);
    }

    void unreadableUpload_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("missing") << QStringLiteral("no-such-file.pdf");
        QTest::newRow("a folder") << QString();
    }

    void unreadableUpload()
    {
        // A file that cannot be read is called back once, after the call
        // returned, with UnknownContentError; no request goes out.
        QFETCH(QString, source);
        const QString path = m_folder.filePath(source);
        const std::size_t requests = m_rig.peer.api().requestCount();

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString id = QStringLiteral("unset");
        m_client->uploadFile(QStringLiteral("application/pdf"), path, QStringLiteral("x.pdf"),
                             QStringLiteral("root"),
                             [&](QNetworkReply::NetworkError e, QString, QString fileId) {
                                 error = e;
                                 id = fileId;
                                 ++calls;
                             });
        QCOMPARE(calls, 0);
        CQ_TRY_COMPARE(calls, 1);
        QCOMPARE(error, QNetworkReply::UnknownContentError);
        QVERIFY(id.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(m_rig.peer.api().requestCount(), requests);
        QCOMPARE(m_client->outstandingCalls(), 0);
    }

    void nonJsonBody_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("about") << ::about();
        QTest::newRow("fileInfo") << ::fileInfo(QStringLiteral("lease-1"));
        QTest::newRow("folderContent") << ::folderContent(QStringLiteral("root"));
        QTest::newRow("search") << search(QStringLiteral("root"));
    }

    void nonJsonBody()
    {
        // A successful reply whose body is not a JSON object (an HTML page
        // from a proxy, say) is no error and carries no data.
        QFETCH(Operation, operation);
        // A second client on the same service whose API base is a path that
        // only answers HTML.
        CloudServiceConfig config = m_rig.config();
        config.apiUrl = QUrl(QString::fromStdString(m_rig.peer.apiBase()) + QStringLiteral("/html"));
        GoogleDriveApiController client(config);
        QVERIFY(CloudRig::grant(client).isEmpty());
        m_rig.peer.setApiPrefixHandler("/html/", [](const HttpTestRequest&) {
            return HttpTestResponse::text(200, "<html>Sign in</html>");
        });

        Outcome out;
        const bool called = run(client, operation, out);
        m_rig.peer.setApiPrefixHandler("/html/", {});
        QVERIFY(called);
        QCOMPARE(out.error, QNetworkReply::NoError);
        QVERIFY(out.emptyData());
        QCOMPARE(m_rig.peer.api().exchanges().back().status, 200);
    }
};

CQ_SHELL_TEST_MAIN(GoogleDriveTest)
#include "GoogleDriveTest.moc"
