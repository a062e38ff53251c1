#pragma once

#include "documents/ObjectIDHash.h"
#include "foundation/Object.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace CQ {

class AnnotationImpl;

/// The fields of one page, by identifier.
using AnnotationPageData = std::unordered_map<Object::ID, std::shared_ptr<AnnotationImpl>, ObjectIDHash>;

/// The record of a document's annotation store: the fields by 0-based page
/// index. A page has an entry once a field was placed on it, and keeps it
/// (maybe empty) after its last field goes. A field identifier occurs at
/// most once in the whole store. The field's page is the key it lies under;
/// the field's own record does not carry it.
using AnnotationStoreData = std::unordered_map<std::uint32_t, AnnotationPageData>;

} // namespace CQ
