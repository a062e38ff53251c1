// The OneDrive client against its loopback peer, with the upload limits
// scaled down (4,000 / 62,914 / 52,428): the part plan as a pure table at
// the default limits, uploads by one PUT and through sessions assembled
// byte-exact by the peer, the faults that end or repeat a step, the items'
// kinds and the account, and names that need encoding.
#include "Cloud/OneDriveApiController.h"
#include "ServiceRigs.h"
#include "shell/ShellTestMain.h"
#include "support/OneDrivePeer.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QtTest>

using namespace CQ::Test;

namespace {

const OneDriveUploadLimits Scaled{4000, 62914, 52428};

// What an upload called back, and how often.
struct Uploaded
{
    int calls = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString id;
};

// "F-L F-L ..." of a plan; empty for one PUT.
QString planText(const std::vector<UploadPart>& parts)
{
    QStringList texts;
    for (const UploadPart& part : parts)
        texts.append(QStringLiteral("%1-%2").arg(part.first).arg(part.last));
    return texts.join(QLatin1Char(' '));
}

enum class Fault
{
    SecondPart500,
    Session401,
    FirstPart401,
    HttpUploadUrl,
};

} // namespace

Q_DECLARE_METATYPE(OneDriveUploadLimits)
Q_DECLARE_METATYPE(Fault)

class OneDriveTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_rig.started);
        QVERIFY(m_folder.valid());
        OneDrivePeer& peer = m_rig.peer;
        peer.addFolder(OneDrivePeer::RootId, "docs", "Docs");
        peer.addFolder("docs", "i-folder", "Sub");
        peer.addFile("docs", "i-file", "Lease.pdf", "application/pdf", "%PDF-1.4 lease");
        peer.addItem({"i-neither", "Bundle", "docs", OneDrivePeer::Kind::Neither, "", ""});
        peer.addFolder(OneDrivePeer::RootId, "f#1?", "Odd");
        peer.addFolder(OneDrivePeer::RootId, "taken", "Taken");
        CloudServiceConfig config = m_rig.config();
        m_client = std::make_unique<OneDriveApiController>(config, Scaled);
        QVERIFY(CloudRig::grant(*m_client).isEmpty());
    }

    void cleanupTestCase() { m_client.reset(); }

    void partPlan_data()
    {
        QTest::addColumn<OneDriveUploadLimits>("limits");
        QTest::addColumn<qint64>("size");
        // "first-last" of each part; empty: one PUT.
        QTest::addColumn<QString>("parts");

        const OneDriveUploadLimits defaults;
        QTest::newRow("4,000,000: one PUT") << defaults << qint64(4'000'000) << QString();
        QTest::newRow("4,000,001: one part") << defaults << qint64(4'000'001) << "0-4000000";
        QTest::newRow("62,914,559: one part") << defaults << qint64(62'914'559) << "0-62914558";
        QTest::newRow("62,914,560: two parts")
            << defaults << qint64(62'914'560) << "0-52428799 52428800-62914559";
        QTest::newRow("115,343,360: three parts")
            << defaults << qint64(115'343'360) << "0-52428799 52428800-104857599 104857600-115343359";
        QTest::newRow("scaled 4,000: one PUT") << Scaled << qint64(4000) << QString();
        QTest::newRow("scaled 4,001: one part") << Scaled << qint64(4001) << "0-4000";
        QTest::newRow("scaled 62,913: one part") << Scaled << qint64(62913) << "0-62912";
        QTest::newRow("scaled 62,914: two parts") << Scaled << qint64(62914) << "0-52427 52428-62913";
        QTest::newRow("scaled 115,342: three parts")
            << Scaled << qint64(115342) << "0-52427 52428-104855 104856-115341";
        QTest::newRow("a threshold below the part size leaves no empty last part")
            << OneDriveUploadLimits{0, 1, 5} << qint64(10) << "0-4 5-9";
        QTest::newRow("a part size below 1 counts as 1")
            << OneDriveUploadLimits{0, 0, 0} << qint64(3) << "0-0 1-1 2-2";
    }

    void partPlan()
    {
        // Pure, no network: the parts a file of `size` bytes goes in, and
        // whether it goes through a session at all.
        QFETCH(OneDriveUploadLimits, limits);
        QFETCH(qint64, size);
        QFETCH(QString, parts);

        QCOMPARE(planText(OneDriveApiController::partPlan(size, limits)), parts);
        QCOMPARE(OneDriveApiController::usesSession(size, limits), !parts.isEmpty());
    }

    void transfers_data()
    {
        QTest::addColumn<qint64>("size");
        for (const qint64 size : {4000, 4001, 62913, 62914, 115342})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    void transfers()
    {
        // 4,000 bytes by one PUT; 4,001, 62,913, 62,914 and 115,342 through
        // sessions; each reports the new item's id. The peer assembles
        // a file equal to the source, every Content-Range and Content-Length
        // is right, no PUT to the upload address carries "Authorization", and
        // the source is closed after the callback.
        QFETCH(qint64, size);
        OneDrivePeer& peer = m_rig.peer;
        const QString path = QString::fromStdString(m_folder / ("scaled-" + std::to_string(size)));
        const QByteArray source = writeRandomFile(path, size, static_cast<unsigned>(size));
        QCOMPARE(source.size(), size);
        const std::string name = "scaled-" + std::to_string(size) + ".pdf";
        const std::size_t sessionsBefore = peer.sessions().size();

        const Uploaded out = upload(path, QString::fromStdString(name), OneDrivePeer::RootId);
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::NoError);
        const std::optional<OneDrivePeer::Item> stored = peer.childNamed(OneDrivePeer::RootId, name);
        QVERIFY(stored);
        QVERIFY(QByteArray::fromStdString(stored->content) == source);

        const std::vector<UploadPart> plan = OneDriveApiController::partPlan(size, Scaled);
        const std::vector<OneDrivePeer::Session> sessions = peer.sessions();
        QCOMPARE(out.id, QString::fromStdString(stored->id));
        if (plan.empty()) {
            QCOMPARE(sessions.size(), sessionsBefore);
        } else {
            QCOMPARE(sessions.size(), sessionsBefore + 1);
            std::vector<std::string> ranges;
            for (const UploadPart& part : plan)
                ranges.push_back(contentRange(part, size).toStdString());
            QVERIFY(sessions.back().ranges == ranges);
            QCOMPARE(sessions.back().itemId, stored->id);
        }
        const std::vector<std::string> problems = peer.problems();
        QVERIFY2(problems.empty(), problems.empty() ? "" : problems.front().c_str());
        for (const HttpsPeer::Exchange& exchange : peer.uploads().exchanges())
            QVERIFY(!exchange.request.hasHeader("Authorization"));
        CQ_TRY_COMPARE(openDescriptors(path), 0);
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<int>("refreshes");
        // Part PUTs the session received.
        QTest::addColumn<int>("partRequests");

        QTest::newRow("second part answered 500") << Fault::SecondPart500 << false << 0 << 2;
        QTest::newRow("session request answered 401") << Fault::Session401 << true << 1 << 3;
        QTest::newRow("first part answered 401") << Fault::FirstPart401 << false << 0 << 1;
        QTest::newRow("http uploadUrl") << Fault::HttpUploadUrl << false << 0 << 0;
    }

    void failures()
    {
        // A fault at one step of a three-part session upload: a failed part
        // ends the upload (one callback, no further part, nothing stored); a
        // 401 to the session request (which carries the bearer) refreshes
        // once and the upload completes; a 401 to a part (which carries none)
        // is an error without a refresh; an http uploadUrl is refused without
        // a connection. The file is closed in every case.
        QFETCH(Fault, fault);
        QFETCH(bool, completes);
        QFETCH(int, refreshes);
        QFETCH(int, partRequests);

        OneDrivePeer& peer = m_rig.peer;
        constexpr qint64 size = 115342;
        const std::string name = "failure-" + std::to_string(static_cast<int>(fault)) + ".pdf";
        const QString path = QString::fromStdString(m_folder / name);
        const QByteArray source = writeRandomFile(path, size, 47);
        QCOMPARE(source.size(), size);
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
        switch (fault) {
        case Fault::SecondPart500:
            peer.failPart(1, 500);
            break;
        case Fault::Session401:
            peer.failNext("/v1.0/me/drive/items/root:/" + name + ":/createUploadSession", 401);
            break;
        case Fault::FirstPart401:
            peer.failPart(0, 401);
            break;
        case Fault::HttpUploadUrl:
            peer.setNextUploadUrl("http://127.0.0.1:" + std::to_string(plain.serverPort()) + "/s");
            break;
        }
        const std::size_t refreshesBefore = peer.refreshesIssued();

        const Uploaded out = upload(path, QString::fromStdString(name), OneDrivePeer::RootId);
        QCOMPARE(out.calls, 1);
        QCOMPARE(m_client->outstandingCalls(), 0);
        QCOMPARE(out.error == QNetworkReply::NoError, completes);
        QCOMPARE(static_cast<int>(peer.refreshesIssued() - refreshesBefore), refreshes);
        QCOMPARE(static_cast<int>(peer.sessions().back().partRequests), partRequests);
        const std::optional<OneDrivePeer::Item> stored = peer.childNamed(OneDrivePeer::RootId, name);
        QCOMPARE(stored.has_value(), completes);
        if (completes)
            QVERIFY(QByteArray::fromStdString(stored->content) == source);
        QCOMPARE(m_client->status(), QAbstractOAuth::Status::Granted);
        QVERIFY(!plain.waitForNewConnection(0));
        CQ_TRY_COMPARE(openDescriptors(path), 0);
    }

    void sameNameIsNeverReplaced_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one PUT") << qint64(100);
        QTest::newRow("session") << qint64(62914);
    }

    void sameNameIsNeverReplaced()
    {
        // A name already in the folder: the upload asks OneDrive to fail
        // rather than replace, and is called back once with
        // ContentConflictError; the old file keeps its identifier and
        // content and nothing else is stored.
        QFETCH(qint64, size);
        OneDrivePeer& peer = m_rig.peer;
        const std::string name = "Taken-" + std::to_string(size) + ".pdf";
        const std::string oldId = "i-taken-" + std::to_string(size);
        peer.addFile("taken", oldId, name, "application/pdf", "%PDF-1.4 the user's own");
        const QString path = QString::fromStdString(m_folder / name);
        QCOMPARE(writeRandomFile(path, size, 5).size(), size);
        const std::size_t replacedBefore = peer.replaced();

        const Uploaded out = upload(path, QString::fromStdString(name), QStringLiteral("taken"));
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::ContentConflictError);
        QCOMPARE(out.id, QString());
        QCOMPARE(peer.conflictBehaviors().back(), std::string("fail"));
        QCOMPARE(peer.replaced(), replacedBefore);
        const std::optional<OneDrivePeer::Item> kept = peer.childNamed("taken", name);
        QVERIFY(kept);
        QCOMPARE(kept->id, oldId);
        QCOMPARE(kept->content, std::string("%PDF-1.4 the user's own"));
        CQ_TRY_COMPARE(openDescriptors(path), 0);
    }

    void lostLastPart_data()
    {
        QTest::addColumn<int>("losses");
        QTest::addColumn<bool>("completes");
        QTest::newRow("lost once: sent again") << 1 << true;
        QTest::newRow("lost every time: given up") << 1000 << false;
    }

    void lostLastPart()
    {
        // The last part of a two-part session answered 202 with
        // "nextExpectedRanges" naming its first byte again: the file is not
        // stored yet, so that part goes again, and the upload reports the
        // stored item's id only once the peer has stored it. A session that
        // never takes it ends with an error after a bounded number of
        // repeats, nothing stored.
        QFETCH(int, losses);
        QFETCH(bool, completes);
        OneDrivePeer& peer = m_rig.peer;
        constexpr qint64 size = 62914;
        const std::string name = "lost-" + std::to_string(losses) + ".pdf";
        const QString path = QString::fromStdString(m_folder / name);
        const QByteArray source = writeRandomFile(path, size, 9);
        QCOMPARE(source.size(), size);
        peer.loseLastPart(static_cast<std::size_t>(losses));

        const Uploaded out = upload(path, QString::fromStdString(name), OneDrivePeer::RootId);
        peer.loseLastPart(0);
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error == QNetworkReply::NoError, completes);
        const std::optional<OneDrivePeer::Item> stored = peer.childNamed(OneDrivePeer::RootId, name);
        QCOMPARE(stored.has_value(), completes);
        const OneDrivePeer::Session session = peer.sessions().back();
        QCOMPARE(session.complete, completes);
        if (completes) {
            QCOMPARE(out.id, QString::fromStdString(stored->id));
            QVERIFY(QByteArray::fromStdString(stored->content) == source);
            QCOMPARE(session.partRequests, std::size_t(3));
        } else {
            QCOMPARE(out.id, QString());
            QVERIFY(session.partRequests < 20);
        }
        QVERIFY(peer.problems().empty());
        CQ_TRY_COMPARE(openDescriptors(path), 0);
    }

    void storedWithoutAnItem_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("one PUT, 200 {}") << qint64(100) << 200 << QByteArray("{}");
        QTest::newRow("one PUT, 201 empty id") << qint64(100) << 201 << QByteArray(R"({"id":""})");
        QTest::newRow("last part, 200 {}") << qint64(62914) << 200 << QByteArray("{}");
        QTest::newRow("last part, 201 no id") << qint64(62914) << 201 << QByteArray(R"({"name":"x.pdf"})");
    }

    void storedWithoutAnItem()
    {
        // A success status other than 202 to the one PUT or to the last part
        // that names no item: nothing says the file was stored, so the
        // upload ends with an error and no id, not as stored.
        QFETCH(qint64, size);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        OneDrivePeer& peer = m_rig.peer;
        const std::string name = "unnamed-" + std::to_string(size) + "-" + std::to_string(status) + "-" +
                                 std::to_string(body.size()) + ".pdf";
        const QString path = QString::fromStdString(m_folder / name);
        QCOMPARE(writeRandomFile(path, size, 11).size(), size);
        if (OneDriveApiController::partPlan(size, Scaled).empty())
            peer.queueNext("/v1.0/me/drive/items/root:/" + name + ":/content",
                           CloudPeer::json(status, body.toStdString()));
        else
            peer.answerLastPart(status, body.toStdString());

        const Uploaded out = upload(path, QString::fromStdString(name), OneDrivePeer::RootId);
        QCOMPARE(out.calls, 1);
        QVERIFY(out.error != QNetworkReply::NoError);
        QCOMPARE(out.id, QString());
        QVERIFY(!peer.childNamed(OneDrivePeer::RootId, name));
        CQ_TRY_COMPARE(openDescriptors(path), 0);
    }

    void items_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("isFolder");

        QTest::newRow("folder") << "i-folder"
                                << "Sub"
                                << "folder"
                                << "folder" << true;
        QTest::newRow("file") << "i-file"
                              << "Lease.pdf"
                              << "file"
                              << "application/pdf" << false;
        QTest::newRow("neither") << "i-neither"
                                 << "Bundle" << QString() << QString() << false;
    }

    void items()
    {
        // A folder item is "folder", a file item its MIME type, an item with
        // neither member has an empty kind and type and is no folder, through
        // fileInfo and the folder's listing (in the order the service gave).
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, mimeType);
        QFETCH(bool, isFolder);

        int calls = 0;
        m_client->fileInfo(id,
                           [&](auto error, QString, QString icon, QString title, QString mime, bool folder) {
                               ++calls;
                               QCOMPARE(error, QNetworkReply::NoError);
                               QCOMPARE(icon, QString());
                               QCOMPARE(title, name);
                               QCOMPARE(mime, mimeType);
                               QCOMPARE(folder, isFolder);
                           });
        QList<FileData> entries;
        m_client->searchFilesInFolder(QStringLiteral("docs"),
                                      [&](auto error, QString, QList<FileData> found) {
                                          ++calls;
                                          QCOMPARE(error, QNetworkReply::NoError);
                                          entries = found;
                                      });
        QList<QString> ids;
        m_client->folderContent(QStringLiteral("docs"), [&](auto error, QString, QList<QString> found) {
            ++calls;
            QCOMPARE(error, QNetworkReply::NoError);
            ids = found;
        });
        CQ_TRY_COMPARE(calls, 3);
        QCOMPARE(ids, (QList<QString>{"i-folder", "i-file", "i-neither"}));
        QCOMPARE(entries.size(), 3);
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&id](const FileData& found) { return found.id == id; });
        QVERIFY(entry != entries.end());
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->kind, kind);
        QCOMPARE(entry->mimeType, mimeType);
    }

    void about()
    {
        // The account's display name and root id come back; the e-mail
        // address is always empty.
        QStringList texts;
        m_client->aboutInfo([&](auto error, QString, QString name, QString email, QString root) {
            QCOMPARE(error, QNetworkReply::NoError);
            texts = QStringList{name, email, root};
        });
        CQ_TRY_VERIFY(!texts.isEmpty());
        QCOMPARE(texts, (QStringList{OneDrivePeer::DisplayName, QString(), OneDrivePeer::RootId}));
    }

    void download()
    {
        // A file's content, reached through the service's redirect to its
        // content host, lands in the file byte for byte.
        const std::string bytes = randomContent(70000, 5);
        m_rig.peer.addFile(OneDrivePeer::RootId, "dl #1", "Dl.pdf", "application/pdf", bytes);
        const QString path = QString::fromStdString(m_folder / "downloaded.pdf");
        int calls = 0;
        m_client->downloadFile(QStringLiteral("dl #1"), QStringLiteral("application/pdf"), path,
                               [&](auto error, QString) {
                                   ++calls;
                                   QCOMPARE(error, QNetworkReply::NoError);
                               });
        CQ_TRY_COMPARE(calls, 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray::fromStdString(bytes));
    }

    void awkwardName()
    {
        // A file named "a#b?%.pdf" uploaded into the folder "f#1?" is stored
        // under exactly that name in that folder.
        const QString path = QString::fromStdString(m_folder / "awkward");
        const QByteArray source = writeRandomFile(path, 100, 3);
        QCOMPARE(source.size(), 100);
        const Uploaded out = upload(path, QStringLiteral("a#b?%.pdf"), QStringLiteral("f#1?"));
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.error, QNetworkReply::NoError);
        const std::optional<OneDrivePeer::Item> stored = m_rig.peer.childNamed("f#1?", "a#b?%.pdf");
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString(stored->id), out.id);
        QVERIFY(QByteArray::fromStdString(stored->content) == source);
    }

private:
    // Uploads `path` and waits for its callback; a further callback among
    // the events then pending is counted too.
    Uploaded upload(const QString& path, const QString& name, const QString& folder)
    {
        Uploaded out;
        m_client->uploadFile(QStringLiteral("application/pdf"), path, name, folder,
                             [&out](QNetworkReply::NetworkError error, QString, QString id) {
                                 ++out.calls;
                                 out.error = error;
                                 out.id = id;
                             });
        static_cast<void>(CQ::Test::waitFor([&out] { return out.calls > 0; }));
        QCoreApplication::processEvents();
        return out;
    }

    PeerRig<OneDrivePeer> m_rig{CloudService::OneDrive};
    TempFolder m_folder;
    std::unique_ptr<OneDriveApiController> m_client;
};

CQ_SHELL_TEST_MAIN(OneDriveTest)
#include "OneDriveTest.moc"
