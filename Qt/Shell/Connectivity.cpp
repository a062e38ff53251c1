#include "Shell/Connectivity.h"

#include <atomic>

#include <QNetworkInterface>

namespace {

std::atomic<bool> assumeOnline{false};

} // namespace

bool Connectivity::isOnline()
{
    if (assumeOnline.load())
        return true;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

void Connectivity::setAssumeOnline(bool assume)
{
    assumeOnline.store(assume);
}
