#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/CloudServiceConfig.h"
#include "support/GoogleDrivePeer.h"
#include "support/QtWaits.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"

#include <cstddef>
#include <random>
#include <string>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QUrl>

namespace CQ::Test {

/// A cloud test's parts: a started Google Drive peer, the fake browser (so no
/// real browser can open) and a configuration naming them: TestCA's anchors,
/// redirect port 0.
///
///     CloudRig rig;
///     GoogleDriveApiController client(rig.config());
///     QVERIFY2(CloudRig::grant(client).isEmpty(), "not granted");
struct CloudRig
{
    static constexpr const char* ClientId = "quill-test-client";

    GoogleDrivePeer peer{ClientId};
    FakeBrowser browser{QString::fromStdString(TestCA::shared().caBundlePath())};
    bool started = peer.start();

    [[nodiscard]] CloudServiceConfig config() const
    {
        CloudServiceConfig config = CloudServiceConfig::defaults(CloudService::GoogleDrive);
        config.clientId = QString::fromLatin1(ClientId);
        config.authorizationUrl = QUrl(QString::fromStdString(peer.authorizationUrl()));
        config.tokenUrl = QUrl(QString::fromStdString(peer.tokenUrl()));
        config.apiUrl = QUrl(QString::fromStdString(peer.apiBase()));
        config.uploadUrl = config.apiUrl;
        config.scope = QString::fromLatin1(GoogleDrivePeer::Scope);
        config.redirectPort = 0;
        config.setCaFile(QString::fromStdString(TestCA::shared().caBundlePath()));
        return config;
    }

    /// Grants `client` through the browser: empty when it reached status 2
    /// within `timeoutMs` (scaled).
    [[nodiscard]] static QString grant(BaseCloudController& client, int timeoutMs = kWaitMs)
    {
        QSignalSpy authenticated(&client, &BaseCloudController::authenticated);
        client.grant();
        const Deadline deadline{std::chrono::milliseconds(timeoutMs)};
        while (client.status() != QAbstractOAuth::Status::Granted && !deadline.expired())
            (void)waitForSignal(authenticated, std::max(1, deadline.leftMs()));
        return client.status() == QAbstractOAuth::Status::Granted ? QString()
                                                                  : QStringLiteral("no grant in time");
    }
};

/// `size` bytes of a fixed pseudo-random sequence.
inline std::string randomContent(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string content(size, '\0');
    for (char& byte : content)
        byte = static_cast<char>(generator() & 0xFF);
    return content;
}

} // namespace CQ::Test
