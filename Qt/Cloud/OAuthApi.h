#pragma once

#include "foundation/SharedModule.h"

#include <cstdint>
#include <functional>

#include <QAbstractOAuth>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtGlobal>

class QNetworkAccessManager;
class QObject;

/// The sign-in module (libcq_oauth.so, built from Cloud/oauth/): the one place of the program that
/// links Qt NetworkAuth, opened by a cloud client at its first grant. A flow and its redirect
/// listener are Qt objects made by the module; the shell holds them as QObjects (parent, delete,
/// disconnect) and does everything else through this table. QAbstractOAuth is used here for its
/// enumerations only. GUI thread.
namespace OAuthModule {

/// The module; its version changes whenever Api or the structures below do.
constexpr CQ::SharedModule::Module Module{"libcq_oauth.so", "cq_oauth_api", 1};

/// Who the flow asks and who it says it is.
struct FlowSettings
{
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString scope;
    QString clientId;
    /// Set as the client's shared key when not empty.
    QString clientSecret;
};

/// What the flow reports, each connected with the flow's parent as context (disconnecting the
/// flow from its parent ends them all).
struct FlowHooks
{
    std::function<void(QAbstractOAuth::Status status)> statusChanged;
    /// The authorisation server answered with an error.
    std::function<void()> error;
    std::function<void(const QUrl& url)> authorizeWithBrowser;
    std::function<void(QAbstractOAuth::Stage stage, QVariantMap* parameters)> modifyParameters;
};

struct Api
{
    std::uint32_t version;
    /// A new OAuth2 authorization-code flow, a child of `parent`, sending through `access`
    /// (borrowed; must outlive it).
    QObject* (*makeFlow)(QObject* parent, QNetworkAccessManager* access, const FlowSettings& settings,
                         const FlowHooks& hooks);
    QAbstractOAuth::Status (*status)(const QObject* flow);
    QString (*token)(const QObject* flow);
    QString (*refreshToken)(const QObject* flow);
    void (*setScope)(QObject* flow, const QString& scope);
    void (*setState)(QObject* flow, const QString& state);
    void (*grant)(QObject* flow);
    void (*refreshAccessToken)(QObject* flow);
    /// A listener for the browser's redirect on 127.0.0.1 at `port`, a child of `flow` and its
    /// reply handler from now on; null (the flow unchanged) when the port cannot be listened on.
    QObject* (*listen)(QObject* flow, quint16 port);
    bool (*isListening)(const QObject* listener);
    void (*close)(QObject* listener);
};

} // namespace OAuthModule
