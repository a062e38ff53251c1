/*
 * Names event numbers as constexpr 32-bit integers, which compare with a raw number and serve as
 * case labels without a cast.
 */
#pragma once

#include <cstdint>

/// The `event_type` values of the server's event stream that the pump
/// collapses and applies.
namespace CQ::ServerEventType {

// The numbers must match what the server sends, so a new name takes the server's number, not the
// next one free here.
constexpr std::int32_t FileUploaded = 189;
constexpr std::int32_t LegalsChanged = 192;
constexpr std::int32_t ContactsSaved = 201;
constexpr std::int32_t ContactsRemoved = 202;
constexpr std::int32_t DocumentCreated = 601;
constexpr std::int32_t DocumentChanged = 602;
constexpr std::int32_t ParticipantAdded = 603;
constexpr std::int32_t DocumentRemoved = 604;
constexpr std::int32_t DocumentRead = 605;
constexpr std::int32_t FieldDeleted = 606;
constexpr std::int32_t ParticipantChanged = 607;
constexpr std::int32_t ParticipantRemoved = 608;
constexpr std::int32_t FieldChanged = 609;
constexpr std::int32_t SignOrderChanged = 610;
constexpr std::int32_t ParentChanged = 611;
constexpr std::int32_t DocumentCopied = 612;

} // namespace CQ::ServerEventType
