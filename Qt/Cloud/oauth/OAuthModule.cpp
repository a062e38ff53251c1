// The sign-in module: Qt NetworkAuth's OAuth2 authorization-code flow and its loopback redirect
// listener, for the cloud clients. A client opens it at its first grant and calls it through the
// table returned here.
#include "Cloud/OAuthApi.h"

#include <QAbstractOAuth2>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>

namespace {

// The cast is unchecked: only an object made by makeFlow() may be passed.
QOAuth2AuthorizationCodeFlow* flowOf(QObject* flow)
{
    return static_cast<QOAuth2AuthorizationCodeFlow*>(flow);
}

const QOAuth2AuthorizationCodeFlow* flowOf(const QObject* flow)
{
    return static_cast<const QOAuth2AuthorizationCodeFlow*>(flow);
}

QObject* makeFlow(QObject* parent, QNetworkAccessManager* access, const OAuthModule::FlowSettings& settings,
                  const OAuthModule::FlowHooks& hooks)
{
    // The parent owns the flow and is also the context of the hook connections, so the hooks are
    // no longer called once it is destroyed.
    auto* flow = new QOAuth2AuthorizationCodeFlow(parent);
    flow->setNetworkAccessManager(access);
    flow->setAuthorizationUrl(settings.authorizationUrl);
    flow->setAccessTokenUrl(settings.tokenUrl);
    flow->setScope(settings.scope);
    flow->setClientIdentifier(settings.clientId);
    // A client without a secret leaves the shared key unset.
    if (!settings.clientSecret.isEmpty())
        flow->setClientIdentifierSharedKey(settings.clientSecret);
    if (hooks.statusChanged)
        QObject::connect(flow, &QAbstractOAuth::statusChanged, parent, hooks.statusChanged);
    // The lambda drops the signal's arguments, since this hook takes none.
    if (hooks.error)
        QObject::connect(flow, &QAbstractOAuth2::error, parent, [error = hooks.error] { error(); });
    if (hooks.authorizeWithBrowser)
        QObject::connect(flow, &QAbstractOAuth::authorizeWithBrowser, parent, hooks.authorizeWithBrowser);
    if (hooks.modifyParameters)
        flow->setModifyParametersFunction(hooks.modifyParameters);
    return flow;
}

QAbstractOAuth::Status status(const QObject* flow)
{
    return flowOf(flow)->status();
}

QString token(const QObject* flow)
{
    return flowOf(flow)->token();
}

QString refreshToken(const QObject* flow)
{
    return flowOf(flow)->refreshToken();
}

void setScope(QObject* flow, const QString& scope)
{
    flowOf(flow)->setScope(scope);
}

void setState(QObject* flow, const QString& state)
{
    flowOf(flow)->setState(state);
}

void grant(QObject* flow)
{
    // Needs a reply handler, so listen() comes first. The outcome arrives later through the hooks,
    // not from this call.
    flowOf(flow)->grant();
}

void refreshAccessToken(QObject* flow)
{
    flowOf(flow)->refreshAccessToken();
}

QObject* listen(QObject* flow, quint16 port)
{
    // Loopback only: the handler would otherwise listen on every interface.
    auto* listener = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), port, flow);
    // The constructor already tries to listen, so a port in use shows only here. Deleting the
    // listener at once keeps failed attempts from piling up as children of the flow, which keeps
    // the handler it had.
    if (!listener->isListening()) {
        delete listener;
        return nullptr;
    }
    // The flow takes its redirect address from this handler, so it must be set before grant().
    flowOf(flow)->setReplyHandler(listener);
    return listener;
}

bool isListening(const QObject* listener)
{
    return static_cast<const QOAuthHttpServerReplyHandler*>(listener)->isListening();
}

void close(QObject* listener)
{
    // Stops listening but does not delete the object, which remains a child of the flow.
    static_cast<QOAuthHttpServerReplyHandler*>(listener)->close();
}

} // namespace

// C linkage and default visibility keep the symbol findable by its plain name in the loaded
// module.
extern "C" __attribute__((visibility("default"))) const OAuthModule::Api* cq_oauth_api()
{
    // Filled by position, so the order must match the fields of OAuthModule::Api. Being static,
    // the table outlives the call and the returned pointer stays usable while the module is
    // loaded.
    static const OAuthModule::Api api{OAuthModule::Module.version,
                                      &makeFlow,
                                      &status,
                                      &token,
                                      &refreshToken,
                                      &setScope,
                                      &setState,
                                      &grant,
                                      &refreshAccessToken,
                                      &listen,
                                      &isListening,
                                      &close};
    return &api;
}
