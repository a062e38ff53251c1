/*
 * Judges connectivity from the profile's flag and the local interfaces alone. Nothing is sent, so
 * true does not mean that a server can be reached.
 */
#include "Shell/Connectivity.h"

#include "Shell/ServerProfile.h"

#include <QNetworkInterface>

bool Connectivity::isOnline()
{
    if (const auto profile = ServerProfile::active(); profile && profile->assumeOnline)
        return true;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // An interface can run without an address; the search then goes on.
        if (!interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}
