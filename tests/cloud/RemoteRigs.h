#pragma once

#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Cloud/BoxApiController.h"
#include "Cloud/CloudServiceConfig.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "support/BoxPeer.h"
#include "support/GoogleDrivePeer.h"
#include "support/OneDrivePeer.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"
#include "support/shell/SignedInApp.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include <QByteArray>
#include <QDir>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

namespace CQ::Test {

/// The three services' peers for the cloud dialog's tests, started, with the
/// fake browser (so no real browser can open) and the profile members that
/// name them (the application builds its clients from the active profile).
/// Seeding and reading go through one service argument, so a table row can
/// name its service. GUI thread (the peers are thread-safe).
///
///     ThreeServices m_services;                                   // in the test object
///     m_services.startApp(m_signedIn, folder, budget, SignedInApp::Ready::SignedIn);
///     m_services.addFolder(CloudService::Box, ThreeServices::rootId(CloudService::Box), "s-1", "Signed");
struct ThreeServices
{
    static constexpr const char* GoogleClientId = "quill-remote-google";

    GoogleDrivePeer google{GoogleClientId};
    OneDrivePeer oneDrive;
    BoxPeer box;
    FakeBrowser browser{QString::fromStdString(TestCA::shared().caBundlePath())};
    bool started = google.start() && oneDrive.start() && box.start();

    /// What setController() takes for the service: 0, 1, 2.
    [[nodiscard]] static int controllerIndex(CloudService service)
    {
        return service == CloudService::OneDrive ? 1 : service == CloudService::Box ? 2 : 0;
    }

    /// The root folder's identifier each peer answers.
    [[nodiscard]] static std::string rootId(CloudService service)
    {
        return service == CloudService::Box        ? BoxPeer::RootId
               : service == CloudService::OneDrive ? OneDrivePeer::RootId
                                                   : "root";
    }

    [[nodiscard]] CloudPeer& peer(CloudService service)
    {
        if (service == CloudService::OneDrive)
            return oneDrive;
        if (service == CloudService::Box)
            return box;
        return google;
    }

    /// The profile's "cloud" object for the three peers: their clients and
    /// secrets, endpoints, the API host as API and upload base, redirect
    /// port 0.
    [[nodiscard]] nlohmann::json profileExtras()
    {
        const auto service = [](CloudPeer& peer) {
            nlohmann::json values{
                {"clientId", peer.options().clientId}, {"authorizationUrl", peer.authorizationUrl()},
                {"tokenUrl", peer.tokenUrl()},         {"apiUrl", peer.apiBase()},
                {"uploadUrl", peer.apiBase()},         {"redirectPort", 0}};
            if (!peer.options().clientSecret.empty())
                values["clientSecret"] = peer.options().clientSecret;
            return values;
        };
        return {{"cloud",
                 {{"googleDrive", service(google)}, {"oneDrive", service(oneDrive)}, {"box", service(box)}}}};
    }

    /// Forgets the three process-wide clients: the next instance() is made
    /// from the active profile.
    static void resetClients()
    {
        GoogleDriveApiController::resetInstanceForTest();
        OneDriveApiController::resetInstanceForTest();
        BoxApiController::resetInstanceForTest();
    }

    /// Forgets the clients and starts `app` in `folder` with the three
    /// peers in its profile (the clients are made from it); what went wrong,
    /// empty when the application is ready.
    [[nodiscard]] QString startApp(SignedInApp& app, const QString& folder, int timeoutMs,
                                   SignedInApp::Ready ready)
    {
        if (!started)
            return QStringLiteral("the peers did not start");
        resetClients();
        return app.start(folder, timeoutMs, ready, profileExtras());
    }

    void addFolder(CloudService service, const std::string& parent, const std::string& id,
                   const std::string& name)
    {
        if (service == CloudService::OneDrive)
            oneDrive.addFolder(parent, id, name);
        else if (service == CloudService::Box)
            box.addFolder(parent, id, name);
        else
            google.addFolder(parent, id, name);
    }

    /// A file; Box takes its type from the name (".pdf" is a PDF).
    void addFile(CloudService service, const std::string& parent, const std::string& id,
                 const std::string& name, const std::string& mimeType, std::string content)
    {
        if (service == CloudService::OneDrive)
            oneDrive.addFile(parent, id, name, mimeType, std::move(content));
        else if (service == CloudService::Box)
            box.addFile(parent, id, name, std::move(content));
        else
            google.addFile(parent, id, name, mimeType, std::move(content));
    }

    /// The listings of Google Drive and OneDrive give `size` for the file
    /// `id` (Box's listings give no size).
    void declareSize(CloudService service, const std::string& id, std::int64_t size)
    {
        if (service == CloudService::OneDrive)
            oneDrive.declareSize(id, size);
        else if (service == CloudService::GoogleDrive)
            google.declareSize(id, size);
    }

    /// The content of the file named `name` in `folder` as the service
    /// stored it (the last one of that name); nullopt when there is none.
    [[nodiscard]] std::optional<std::string> storedFile(CloudService service, const std::string& folder,
                                                        const std::string& name) const
    {
        if (service == CloudService::OneDrive) {
            const auto item = oneDrive.childNamed(folder, name);
            return item ? std::optional<std::string>(item->content) : std::nullopt;
        }
        if (service == CloudService::Box) {
            const auto item = box.childNamed(folder, name);
            return item ? std::optional<std::string>(item->content) : std::nullopt;
        }
        const auto uploads = google.uploads();
        for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) {
            const auto entry = google.entry(it->id);
            if (entry && entry->parent == folder && entry->name == name)
                return entry->content;
        }
        return std::nullopt;
    }

    /// Requests the service's API host has answered so far (listings,
    /// downloads, uploads; not the accounts host).
    [[nodiscard]] std::size_t apiRequests(CloudService service) { return peer(service).api().requestCount(); }
};

/// The files left in the dialog's private folder.
[[nodiscard]] inline QStringList filesLeft()
{
    const QString folder = AddDocumentsFromRemoteStoragesController::filesFolder();
    return folder.isEmpty() ? QStringList{QStringLiteral("<no folder>")}
                            : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

/// Spies on the controller's outcome signals, for "exactly one end" checks.
struct OutcomeSpies
{
    explicit OutcomeSpies(AddDocumentsFromRemoteStoragesController& controller)
        : started(&controller, &AddDocumentsFromRemoteStoragesController::filesLoadingDidStart)
        , ended(&controller, &AddDocumentsFromRemoteStoragesController::filesLoadingDidEnd)
        , failed(&controller, &AddDocumentsFromRemoteStoragesController::operationFailed)
        , uploaded(&controller, &AddDocumentsFromRemoteStoragesController::fileUploadingToDriveDidEnd)
        , downloaded(&controller, &AddDocumentsFromRemoteStoragesController::fileDownloadingFromDriveDidEnd)
        , authorised(&controller, &AddDocumentsFromRemoteStoragesController::authorizationInDriveDidEnd)
    {}

    /// The texts of operationFailed so far.
    [[nodiscard]] QStringList failures() const
    {
        QStringList texts;
        for (const QList<QVariant>& call : failed)
            texts << call.at(0).toString();
        return texts;
    }

    QSignalSpy started;
    QSignalSpy ended;
    QSignalSpy failed;
    QSignalSpy uploaded;
    QSignalSpy downloaded;
    QSignalSpy authorised;
};

} // namespace CQ::Test
