/*
 * Turns each call from the interface into a call on the one LegalsStorageImpl, which store()
 * fetches anew every time, so no pointer to it is kept here. The image operations go through
 * forward(), which also supplies the answer when the store is gone. Listener registration and the
 * two yes/no questions test for that themselves, because their answers differ.
 */
#include "session/LegalsStorage.h"

#include "session/LegalsStorageImpl.h"

namespace CQ {

namespace {

// The store, or none once it has gone (process exit).
std::shared_ptr<LegalsStorageImpl> store() noexcept
{
    // The function is noexcept, so an exception leaving it would end the process. It becomes a
    // null pointer instead, which the callers test.
    try {
        return LegalsStorageImpl::getInstance();
    } catch (...) {
        return nullptr;
    }
}

// Forwards `call` to the store; Busy without one.
template <class Call>
Result forward(Call call)
{
    // The local shared pointer lasts until call returns, so the reference given to it stays valid
    // while the caller waits for the worker.
    const auto impl = store();
    return impl ? call(*impl) : Result::Busy;
}

} // namespace

Result LegalsStorage::addListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = store();
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result LegalsStorage::removeListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = store();
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

bool LegalsStorage::hasSignature()
{
    const auto impl = store();
    return impl && impl->hasSignature();
}

bool LegalsStorage::hasInitials()
{
    const auto impl = store();
    return impl && impl->hasInitials();
}

Result LegalsStorage::getSignature(std::string& path)
{
    // Capturing path by reference is enough, since forward() runs the lambda before it returns.
    return forward([&](LegalsStorageImpl& impl) { return impl.getSignature(path); });
}

Result LegalsStorage::getInitials(std::string& path)
{
    return forward([&](LegalsStorageImpl& impl) { return impl.getInitials(path); });
}

Result LegalsStorage::getSignaturePreview(std::string& path)
{
    return forward([&](LegalsStorageImpl& impl) { return impl.getSignaturePreview(path); });
}

Result LegalsStorage::getInitialsPreview(std::string& path)
{
    return forward([&](LegalsStorageImpl& impl) { return impl.getInitialsPreview(path); });
}

Result LegalsStorage::setSignature(const std::string& imagePath, const std::string& previewPath)
{
    return forward([&](LegalsStorageImpl& impl) { return impl.setSignature(imagePath, previewPath); });
}

Result LegalsStorage::setInitials(const std::string& imagePath, const std::string& previewPath)
{
    return forward([&](LegalsStorageImpl& impl) { return impl.setInitials(imagePath, previewPath); });
}

Result LegalsStorage::removeSignature()
{
    return forward([](LegalsStorageImpl& impl) { return impl.removeSignature(); });
}

Result LegalsStorage::removeInitials()
{
    return forward([](LegalsStorageImpl& impl) { return impl.removeInitials(); });
}

} // namespace CQ
