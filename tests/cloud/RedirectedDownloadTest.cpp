// Downloads of both clients that follow the service's redirect, against a
// plain cloud peer per service whose content request is scripted: the
// content host's bytes land in the file exactly and the content host never
// sees the bearer; a redirect without "Location" or to an http address ends
// the download with an error, without a further request and without a file.
#include "Cloud/BoxApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "ServiceRigs.h"
#include "shell/ShellTestMain.h"
#include "support/CloudPeer.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"

#include <cstddef>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QtTest>

using namespace CQ::Test;

namespace {

constexpr std::size_t ContentSize = 300000;

enum class Answer
{
    /// 302 to the content host, which serves the bytes.
    ToContentHost,
    /// 302 without "Location".
    NoLocation,
    /// 302 to an http address on a plain listener.
    HttpLocation,
};

// One service's peer, its client and the path its content request takes.
struct Service
{
    Service(CloudService service, std::string path)
        : rig(service, serviceOptions(service))
        , contentPath(std::move(path))
    {}

    PeerRig<CloudPeer> rig;
    std::unique_ptr<BaseCloudController> client;
    std::string contentPath;
};

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(CloudService)

class RedirectedDownloadTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_oneDrive.rig.started);
        QVERIFY(m_box.rig.started);
        QVERIFY(m_folder.valid());
        m_oneDrive.client = std::make_unique<OneDriveApiController>(m_oneDrive.rig.config());
        m_box.client = std::make_unique<BoxApiController>(m_box.rig.config());
        QVERIFY(CloudRig::grant(*m_oneDrive.client).isEmpty());
        QVERIFY(CloudRig::grant(*m_box.client).isEmpty());
    }

    void cleanupTestCase()
    {
        m_oneDrive.client.reset();
        m_box.client.reset();
    }

    void download_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<Answer>("answer");
        // What the error text says; empty: no error.
        QTest::addColumn<QString>("failure");

        for (const CloudService service : {CloudService::OneDrive, CloudService::Box}) {
            const QByteArray name = CloudServiceConfig::defaults(service).name.toUtf8();
            QTest::newRow(name + ": 302 to the content host")
                << service << Answer::ToContentHost << QString();
            QTest::newRow(name + ": 302 without Location")
                << service << Answer::NoLocation << QStringLiteral("without an address");
            QTest::newRow(name + ": Location with http")
                << service << Answer::HttpLocation << QStringLiteral("not https");
        }
    }

    void download()
    {
        // The service answers the content request as the row says: the
        // content host's bytes are written exactly and it saw no bearer
        // (the API host did); a redirect without an address or to http ends
        // with an error of the client's own, no further request, no file.
        QFETCH(CloudService, service);
        QFETCH(Answer, answer);
        QFETCH(QString, failure);

        Service& target = service == CloudService::OneDrive ? m_oneDrive : m_box;
        CloudPeer& peer = target.rig.peer;
        const std::string content = randomContent(ContentSize, static_cast<unsigned>(answer) + 7);
        peer.setContentHandler(
            [content](const HttpTestRequest&) { return HttpTestResponse::text(200, content); });
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
        std::string location;
        if (answer == Answer::ToContentHost)
            location = peer.contentBase() + "/blob/file-1?sig=x";
        else if (answer == Answer::HttpLocation)
            location = "http://127.0.0.1:" + std::to_string(plain.serverPort()) + "/x";
        peer.setApiHandler(target.contentPath, [location](const HttpTestRequest&) {
            HttpTestResponse moved = HttpTestResponse::text(302, "moved");
            if (!location.empty())
                moved.headers.emplace_back("Location", location);
            return moved;
        });
        const std::size_t apiBefore = peer.api().requestCount();
        const std::size_t contentBefore = peer.content().requestCount();
        const QString path = QString::fromStdString(m_folder / "download.bin");
        QFile::remove(path);

        int calls = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        target.client->downloadFile(QStringLiteral("file-1"), QStringLiteral("application/pdf"), path,
                                    [&](QNetworkReply::NetworkError e, QString text) {
                                        ++calls;
                                        error = e;
                                        errorText = text;
                                    });
        CQ_TRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);

        const std::vector<HttpsPeer::Exchange> api = peer.api().exchanges();
        QCOMPARE(api.size(), apiBefore + 1);
        QCOMPARE(api.back().request.path, target.contentPath);
        QVERIFY(api.back().request.hasHeader("Authorization"));
        if (failure.isEmpty()) {
            QCOMPARE(error, QNetworkReply::NoError);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == QByteArray::fromStdString(content));
            const std::vector<HttpsPeer::Exchange> fetched = peer.content().exchanges();
            QCOMPARE(fetched.size(), contentBefore + 1);
            QCOMPARE(fetched.back().request.target, std::string("/blob/file-1?sig=x"));
            QVERIFY(!fetched.back().request.hasHeader("Authorization"));
        } else {
            QCOMPARE(error, QNetworkReply::ProtocolUnknownError);
            QVERIFY2(errorText.contains(failure), qPrintable(errorText));
            QCOMPARE(peer.content().requestCount(), contentBefore);
            QVERIFY(!plain.hasPendingConnections());
            QVERIFY(!plain.waitForNewConnection(0));
            QCOMPARE(QDir(QString::fromStdString(m_folder.path()))
                         .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                     QStringList());
        }
    }

private:
    Service m_oneDrive{CloudService::OneDrive, "/v1.0/me/drive/items/file-1/content"};
    Service m_box{CloudService::Box, "/2.0/files/file-1/content"};
    TempFolder m_folder;
};

CQ_SHELL_TEST_MAIN(RedirectedDownloadTest)
#include "RedirectedDownloadTest.moc"
