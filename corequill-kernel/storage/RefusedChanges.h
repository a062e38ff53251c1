#pragma once

#include "foundation/Object.h"
#include "records/DocumentParticipant.h"

#include <utility>
#include <vector>

namespace CQ {

enum class DocumentHold;

/// Things of documents whose change the server refused and whose state on
/// the server this device has yet to read, each with its document: fields,
/// document properties and participants (see EventsStorage's table
/// RefusedChanges).
struct RefusedChanges
{
    std::vector<std::pair<Object::ID, Object::ID>> fields;
    std::vector<std::pair<Object::ID, DocumentHold>> properties;
    std::vector<std::pair<Object::ID, DocumentParticipant::ID>> participants;

    [[nodiscard]] bool empty() const noexcept
    {
        return fields.empty() && properties.empty() && participants.empty();
    }

    /// Appends those of `other`.
    void add(const RefusedChanges& other)
    {
        fields.insert(fields.end(), other.fields.begin(), other.fields.end());
        properties.insert(properties.end(), other.properties.begin(), other.properties.end());
        participants.insert(participants.end(), other.participants.begin(), other.participants.end());
    }
};

} // namespace CQ
