#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/CloudServiceConfig.h"
#include "cloud/CloudRig.h"
#include "support/CloudPeer.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"

#include <cstddef>
#include <string>
#include <utility>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace CQ::Test {

/// The test client of `service` on a plain CloudPeer: "quill-test-<service>"
/// with a secret, the service's own scope.
[[nodiscard]] inline CloudPeer::Options serviceOptions(CloudService service)
{
    const CloudServiceConfig defaults = CloudServiceConfig::defaults(service);
    const std::string name = defaults.name.toLower().remove(QLatin1Char(' ')).toStdString();
    CloudPeer::Options options;
    options.clientId = "quill-test-" + name;
    options.clientSecret = "quill-test-" + name + "-secret";
    options.scope = defaults.scope.toStdString();
    return options;
}

/// The configuration of `service` pointed at `peer`: the service's name,
/// the peer's client, secret and scope, its accounts endpoints, its API host
/// as the API and the upload base, TestCA's anchors, redirect port 0.
[[nodiscard]] inline CloudServiceConfig peerConfig(CloudService service, const CloudPeer& peer)
{
    CloudServiceConfig config = CloudServiceConfig::defaults(service);
    config.clientId = QString::fromStdString(peer.options().clientId);
    config.clientSecret = QString::fromStdString(peer.options().clientSecret);
    config.scope = QString::fromStdString(peer.options().scope);
    config.authorizationUrl = QUrl(QString::fromStdString(peer.authorizationUrl()));
    config.tokenUrl = QUrl(QString::fromStdString(peer.tokenUrl()));
    config.apiUrl = QUrl(QString::fromStdString(peer.apiBase()));
    config.uploadUrl = config.apiUrl;
    config.redirectPort = 0;
    config.setCaFile(QString::fromStdString(TestCA::shared().caBundlePath()));
    return config;
}

/// A started peer of one service, the fake browser (so no real browser can
/// open) and the configuration naming them. `Peer` is OneDrivePeer, BoxPeer,
/// or a CloudPeer made with serviceOptions().
///
///     PeerRig<BoxPeer> rig{CloudService::Box};
///     BoxApiController client(rig.config(), 16384);
///     QVERIFY(CloudRig::grant(client).isEmpty());
///
///     PeerRig<CloudPeer> plain{CloudService::OneDrive, serviceOptions(CloudService::OneDrive)};
template <typename Peer>
struct PeerRig
{
    template <typename... PeerArguments>
    explicit PeerRig(CloudService rigService, PeerArguments&&... peerArguments)
        : service(rigService)
        , peer(std::forward<PeerArguments>(peerArguments)...)
    {}

    [[nodiscard]] CloudServiceConfig config() const { return peerConfig(service, peer); }

    CloudService service;
    Peer peer;
    FakeBrowser browser{QString::fromStdString(TestCA::shared().caBundlePath())};
    bool started = peer.start();
};

/// How many of this process's descriptors are open on `path` (its links in
/// /proc/self/fd): 0 once a client has closed its upload file.
[[nodiscard]] inline int openDescriptors(const QString& path)
{
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString& name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == target)
            ++count;
    }
    return count;
}

/// Writes randomContent(size, seed) to `path` (replacing it) and returns
/// it; empty when the file cannot be written.
[[nodiscard]] inline QByteArray writeRandomFile(const QString& path, qint64 size, unsigned seed)
{
    const QByteArray bytes = QByteArray::fromStdString(randomContent(static_cast<std::size_t>(size), seed));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != size || !file.flush())
        return {};
    return bytes;
}

} // namespace CQ::Test
