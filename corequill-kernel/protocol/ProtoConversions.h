#pragma once

#include "foundation/Object.h"
#include "protobuf/corequill/corequill_common.pb.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Conversions between protocol messages and the kernel's records. Free
/// functions without state, safe on any thread.
///
/// JSON texts are written compactly with object keys in lexicographic order;
/// text that is not valid UTF-8 is written with U+FFFD in its place, so
/// writing never throws.
namespace CQ {

/// An identifier's protocol form: high = w0 + w1 * 2^32, low = w2 + w3 * 2^32,
/// both marked present.
void idToProto(const Object::ID& id, corequill::IdType& out);
/// The identifier of a protocol form; absent halves read as 0.
[[nodiscard]] Object::ID idFromProto(const corequill::IdType& id);

/// Writes a field's owner: `assigned_user_id` for a user (kind 1),
/// `assigned_email` for an e-mail (kind 2); any other kind writes nothing.
void setFieldOwner(const DocumentParticipant::ID& owner, corequill::DocumentField& field);

/// The annotation kind of a `field_type`; 0 (no annotation) for a field type
/// that is not an annotation.
[[nodiscard]] std::int32_t annotationTypeFromFieldType(std::int32_t fieldType) noexcept;

/// The `field_type` and `field_flags` of an annotation kind.
struct ProtoFieldType
{
    corequill::FieldType type;
    corequill::FieldFlag flags;
};
/// Nothing for a kind outside 1 to 6.
[[nodiscard]] std::optional<ProtoFieldType> fieldTypeFromAnnotationType(std::int32_t annotationType) noexcept;

/// Fills priority, status, role and colour of `participant` (not its
/// identifier). The role is 1 (author) when `is_new` is not 0; the colour is
/// `color` with its byte order reversed, read as 0xAABBGGRR (so `color` is
/// 0xRRGGBBAA).
void participantFromProto(const corequill::DocumentUser& user, DocumentParticipant& participant);

/// Sets `priority`, `status`, `role` and `color` (not the identifier or
/// `is_new`). `color` is the colour's 0xAABBGGRR form with its red byte
/// limited to 127, then its byte order reversed (0xRRGGBBAA), so it is never
/// negative.
void participantToProto(const DocumentParticipant& participant, corequill::DocumentUser& user);

/// The protocol's document type and state of a state word.
struct ProtoDocumentState
{
    corequill::DocumentType type;
    corequill::DocumentState state;
};
/// Base state = the word without the pending and folder bits: 0, 1, 2 give a
/// document creating, signing, completed; 3 archived; 4 deleted; 5 a template
/// being created; any other base gives (document, creating). The folder bit
/// makes the state STATE_FOLDER whatever the base.
[[nodiscard]] ProtoDocumentState documentStateToProto(Document::State state) noexcept;

/// Reads an annotation field enciphered with the document's plain content
/// key `key`. The field's kind replaces `data`'s kind and resets its value
/// part (a checkbox keeps its state until read); the owner comes from
/// `assigned_email`, else `assigned_user_id`, else stays. The page and
/// rectangle come from the field's annotation JSON ("page" and "frame" are
/// required there; "font", "color" (0xAABBGGRR), "size" are read for text
/// and date), then
/// the value from the field. A field without annotation JSON, or whose JSON
/// deciphers to nothing, keeps page and rectangle and still reads true.
/// False, without the value read, for a field type that is no annotation
/// (nothing changed), JSON that is invalid, lacks "page" or "frame" or holds a
/// value of the wrong type. Never throws.
[[nodiscard]] bool annotationFromField(const corequill::DocumentField& field, const std::string& key,
                                       std::int32_t& page, AnnotationData& data) noexcept;

/// Writes an annotation into `field` (not its `field_id`): type and flags,
/// owner, the kind's value (texts enciphered with `key`; a checkbox as 1
/// ticked, 0 unticked, -1 not set) and the enciphered annotation JSON
/// {"color","font","frame","page","size"} ("color", the text colour as
/// 0xAABBGGRR, "font" and "size" for text and date only). False, with `field` untouched, for a kind outside 1
/// to 6. Never throws.
[[nodiscard]] bool annotationToField(const AnnotationData& data, const std::string& key, std::int32_t page,
                                     corequill::DocumentField& field) noexcept;

/// Participant identifiers from a JSON text: the elements of an array, the
/// values of an object, or the single value; a number gives a user (kind 1),
/// a string an e-mail (kind 2), anything else is skipped.
/// Throws nlohmann::json::parse_error for a text that is not JSON or holds a
/// number beyond the range of a double.
[[nodiscard]] std::vector<DocumentParticipant::ID> parseJsonList(const std::string& text);

/// A JSON array of the identifiers in order: the number of a user, the
/// e-mail of an e-mail identifier; identifiers of other kinds are left out.
/// "null" for an empty list.
[[nodiscard]] std::string participantIdsToJson(const std::vector<DocumentParticipant::ID>& ids);

/// Contacts from a JSON text of objects with "userid", "id", "firstname",
/// "lastname", "company", "email", "avatar" and "type", walked like
/// parseJsonList() with null elements skipped. A missing or mistyped key
/// reads as 0 or the empty text. The person is the user "userid" when that is
/// not 0 or there is no e-mail, else the e-mail.
/// Throws nlohmann::json::parse_error for a text that is not JSON or holds a
/// number beyond the range of a double, and nlohmann::json::type_error for an
/// element that is not an object.
[[nodiscard]] std::vector<ContactInfo> contactsFromJson(const std::string& text);

/// A JSON array of one object per contact in the form contactsFromJson()
/// reads ("userid" 0 for a person known by e-mail); "null" for an empty list.
[[nodiscard]] std::string contactsToJson(const std::vector<ContactInfo>& contacts);

} // namespace CQ
