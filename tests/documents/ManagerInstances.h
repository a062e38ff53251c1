#pragma once

#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"

#include <memory>

namespace CQ::Test {

/// The document manager's implementation, as the kernel's own callers reach
/// it.
inline std::shared_ptr<DocumentManagerImpl> manager()
{
    return DocumentManagerImpl::getInstance();
}

/// The document manager's facade, as the application reaches it.
inline std::shared_ptr<DocumentManager> facade()
{
    return DocumentManager::getInstance();
}

} // namespace CQ::Test
