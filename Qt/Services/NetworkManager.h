#pragma once

#include "Services/ConnectivityProbe.h"
#include "foundation/Shareton.h"

#include <functional>

#include <QMetaObject>
#include <QtGlobal>

// Qt marks its bearer manager deprecated; it is still the one source of the
// system's online state and its change signal in Qt 5. Every mention of it
// stays in this header and NetworkManager.cpp, between these guards.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>

/// The connectivity watcher: Qt's bearer manager, made once on first use of
/// getInstance() (no parent) and kept until the process ends.
///
/// isConnectedToInternet() answers true when forcedOnline() (the active
/// server profile's "assumeOnline" or the setting "ASSUME_ONLINE_KEY", so
/// loopback servers work on a machine without a network), else the bearer
/// manager's isOnline(). It adds no meta-object of its own; its inherited change signal
/// is reached through connectOnlineState(). GUI thread.
class NetworkManager final : public QNetworkConfigurationManager,
                             public CQ::Shareton<NetworkManager>,
                             public ConnectivityProbe
{
public:
    /// The active profile's "assumeOnline", or the setting "ASSUME_ONLINE_KEY"
    /// of TLSettings::instance(). Any thread; makes no bearer manager.
    [[nodiscard]] static bool forcedOnline();

    /// Debug message "This System is currently in Offline Mode" when false.
    [[nodiscard]] bool isConnectedToInternet() override;

    /// Calls `handler(isOnline)` on every change of the system's online state,
    /// in `context`'s thread, until `context` goes.
    QMetaObject::Connection connectOnlineState(QObject* context, std::function<void(bool)> handler);

private:
    friend class CQ::Shareton<NetworkManager>;
    NetworkManager();
};
QT_WARNING_POP
