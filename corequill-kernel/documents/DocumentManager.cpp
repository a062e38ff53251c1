#include "documents/DocumentManager.h"

#include "documents/DocumentManagerImpl.h"
#include "records/Document.h"

#include <exception>

namespace CQ {

namespace {

// The implementation, or empty at process exit once it has gone.
std::shared_ptr<DocumentManagerImpl> implementation()
{
    try {
        return DocumentManagerImpl::getInstance();
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

} // namespace

Result DocumentManager::getDocumentIDs(std::vector<Object::ID>& ids)
{
    const auto impl = implementation();
    return impl ? impl->getDocumentIDs(ids) : Result::NotReady;
}

Result DocumentManager::findDocuments(const SQLRequest<SelectDocuments>& request,
                                      std::vector<Object::ID>& ids)
{
    const auto impl = implementation();
    return impl ? impl->findDocuments(request, ids) : Result::NotReady;
}

Result DocumentManager::getDocument(const Object::ID& id, std::shared_ptr<Document>& document)
{
    const auto impl = implementation();
    return impl ? impl->getDocument(id, document) : Result::NotReady;
}

Result DocumentManager::addListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = implementation();
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result DocumentManager::removeListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = implementation();
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

} // namespace CQ
