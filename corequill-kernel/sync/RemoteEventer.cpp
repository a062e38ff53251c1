#include "sync/RemoteEventer.h"

#include "sync/ProtoEventer.h"

namespace CQ {

Result RemoteEventer::addListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = ProtoEventer::getInstanceUnlessGone();
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result RemoteEventer::removeListener(const std::shared_ptr<Listener>& listener)
{
    // At process exit the implementation may have gone before a caller's last removal.
    const auto impl = ProtoEventer::instanceIfAlive();
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

} // namespace CQ
