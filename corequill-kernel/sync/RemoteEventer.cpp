#include "sync/RemoteEventer.h"

#include "sync/ProtoEventer.h"

namespace CQ {

Result RemoteEventer::addListener(const std::shared_ptr<Listener>& listener)
{
    return ProtoEventer::getInstance()->addListener(listener);
}

Result RemoteEventer::removeListener(const std::shared_ptr<Listener>& listener)
{
    return ProtoEventer::getInstance()->removeListener(listener);
}

} // namespace CQ
