#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/CloudServiceConfig.h"
#include "support/CloudPeer.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"

#include <string>
#include <utility>

#include <QString>
#include <QUrl>

namespace CQ::Test {

/// The smallest client over the base, for the base's own tests: aboutInfo
/// is a GET of "/probe" whose "name" comes back as the display name, a
/// download is a GET of "/probe/file"; the other operations call back
/// OperationNotImplementedError.
class ProbeClient final : public BaseCloudController
{
public:
    explicit ProbeClient(CloudServiceConfig config)
        : BaseCloudController(std::move(config), nullptr)
    {}

    void aboutInfo(AboutInfoCallback callback) override
    {
        startCall(authorizedGet(QStringLiteral("/probe")), [callback](const CallResult& r) {
            callback(r.error, r.errorText, jsonObject(r.body).value(QStringLiteral("name")).toString(), {},
                     {});
        });
    }
    void downloadFile(QString, QString, QString localPath, DownloadCallback callback) override
    {
        startDownload(authorizedGet(QStringLiteral("/probe/file")), localPath,
                      [callback](const CallResult& r) { callback(r.error, r.errorText); });
    }
    void fileInfo(QString, FileInfoCallback callback) override
    {
        notImplemented(
            [callback](const CallResult& r) { callback(r.error, r.errorText, {}, {}, {}, false); });
    }
    void folderContent(QString, FolderContentCallback callback) override
    {
        notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
    }
    void uploadFile(QString, QString, QString, QString, UploadCallback callback) override
    {
        notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
    }
    void searchFilesInFolder(QString, SearchCallback callback) override
    {
        notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
    }

private:
    void notImplemented(Finish finish)
    {
        finishLater(std::move(finish), QNetworkReply::OperationNotImplementedError,
                    QStringLiteral("not in the probe"));
    }
};

/// The service behind a ProbeClient: a started CloudPeer whose "/probe"
/// answers {"name": "probe-user"} to a live bearer, the fake browser (so no
/// real browser can open) and a configuration naming them: TestCA's
/// anchors, redirect port 0, a scope with a blank in it.
///
///     ProbeRig rig;
///     ProbeClient client(rig.config());
///     QVERIFY(CloudRig::grant(client).isEmpty());
struct ProbeRig
{
    static constexpr const char* ClientId = "probe-client";
    static constexpr const char* Scope = "probe.read probe.write";
    static constexpr const char* Name = "Probe Drive";

    [[nodiscard]] static CloudPeer::Options options()
    {
        CloudPeer::Options options;
        options.clientId = ClientId;
        options.scope = Scope;
        return options;
    }

    explicit ProbeRig(CloudPeer::Options peerOptions = options())
        : peer(std::move(peerOptions))
    {
        peer.setApiHandler("/probe", [](const HttpTestRequest&) {
            return CloudPeer::json(200, R"({"name": "probe-user"})");
        });
    }

    [[nodiscard]] CloudServiceConfig config() const
    {
        CloudServiceConfig config;
        config.name = QString::fromLatin1(Name);
        config.clientId = QString::fromStdString(peer.options().clientId);
        config.clientSecret = QString::fromStdString(peer.options().clientSecret);
        config.authorizationUrl = QUrl(QString::fromStdString(peer.authorizationUrl()));
        config.tokenUrl = QUrl(QString::fromStdString(peer.tokenUrl()));
        config.apiUrl = QUrl(QString::fromStdString(peer.apiBase()));
        config.uploadUrl = config.apiUrl;
        config.scope = QString::fromStdString(peer.options().scope);
        config.redirectPort = 0;
        config.setCaFile(QString::fromStdString(TestCA::shared().caBundlePath()));
        return config;
    }

    CloudPeer peer;
    FakeBrowser browser{QString::fromStdString(TestCA::shared().caBundlePath())};
    bool started = peer.start();
};

} // namespace CQ::Test
