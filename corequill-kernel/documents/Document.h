#pragma once

#include "foundation/Object.h"

namespace CQ {

/// One document, folder or template of the signed-in user's list.
/// Documents and folders are named by the same identifier type as every
/// other object: CQ::Document::ID is CQ::Object::ID.
class Document : public Object
{
public:
    ~Document() override = default;
};

} // namespace CQ
