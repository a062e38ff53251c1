/*
 * Decides whether the program counts as online, letting a profile or setting override the bearer
 * manager's answer, and passes its state changes on to callers.
 */
#include "Services/NetworkManager.h"

#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"

#include <utility>

#include <QtDebug>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

NetworkManager::NetworkManager() = default;

bool NetworkManager::forcedOnline()
{
    // A profile without assumeOnline does not force offline; the setting can still turn the
    // override on.
    if (const auto profile = ServerProfile::active(); profile && profile->assumeOnline)
        return true;
    return TLSettings::instance().value(QString::fromLatin1(SettingsKeys::AssumeOnline)).toBool();
}

bool NetworkManager::isConnectedToInternet()
{
    if (forcedOnline())
        return true;
    const bool online = isOnline();
    if (!online)
        qDebug() << "This System is currently in Offline Mode";
    return online;
}

QMetaObject::Connection NetworkManager::connectOnlineState(QObject* context,
                                                           std::function<void(bool)> handler)
{
    // The override is not applied here: a handler can receive false while isConnectedToInternet()
    // still returns true.
    return QObject::connect(this, &QNetworkConfigurationManager::onlineStateChanged, context,
                            [handler = std::move(handler)](bool isOnline) {
                                // Calling an empty std::function would throw
                                // std::bad_function_call.
                                if (handler)
                                    handler(isOnline);
                            });
}

QT_WARNING_POP
