/*
 * Converts between the program's own types and the protobuf messages and JSON texts that carry
 * them. An annotation travels as a DocumentField: its page, frame and text attributes form an
 * encrypted JSON object, while its value goes into the one field member that suits its kind, as
 * kKindTable sets out. Participants, colours and document states are mapped member by member. The
 * annotation converters turn exceptions into false, whereas the JSON list readers let them reach
 * the caller.
 */
#include "protocol/ProtoConversions.h"

#include "foundation/CompactJson.h"
#include "foundation/Crypto.h"

#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace CQ {

namespace {

using nlohmann::json;

// Annotation kinds and their field types, both directions.
struct KindRow
{
    std::int32_t kind;
    corequill::FieldType type;
    corequill::FieldFlag flags;
};
// Searched from either side, so each kind and each field type may appear only once. The flag names
// the sort of value the field carries and has to agree with the switches in annotationFromField()
// and annotationToField(): a new row needs a matching case there, or it is treated as a file ID.
constexpr KindRow kKindTable[] = {
    {AnnotationData::TypeSignature, corequill::ANNOTATION_SIGNATURE, corequill::UUID},
    {AnnotationData::TypeInitials, corequill::ANNOTATION_INITIALS, corequill::UUID},
    {AnnotationData::TypeText, corequill::ANNOTATION_TEXT, corequill::STRING},
    {AnnotationData::TypeDate, corequill::ANNOTATION_DATE, corequill::TIMESTAMP},
    {AnnotationData::TypeCheckbox, corequill::ANNOTATION_CHECKBOX, corequill::INTEGER32},
    {AnnotationData::TypeFreepaint, corequill::ANNOTATION_FREEPAINT, corequill::UUID},
};

// Turns 0x11223344 into 0x44332211. Applied twice it gives the value back, so the same function
// serves both directions of the colour conversion.
std::uint32_t reverseBytes(std::uint32_t value) noexcept
{
    return (value >> 24) | ((value >> 8) & 0x0000ff00u) | ((value << 8) & 0x00ff0000u) | (value << 24);
}

// A JSON number as T, the way the JSON library converts it, except that a
// floating-point value outside T's range is clamped instead of overflowing.
// Throws the library's type_error for a value that is not a number.
template <class T>
T numberAs(const json& value)
{
    // Range and NaN are tested before the cast, because converting a floating-point value that
    // does not fit an integer type is undefined in C++. As a 32-bit signed integer 3e9 becomes
    // 2147483647 and 2.9 becomes 2; as an unsigned one -3.5 becomes 0. Numbers stored as integers
    // skip this block and are not clamped.
    if constexpr (std::is_integral_v<T>) {
        if (value.is_number_float()) {
            const double number = value.get<double>();
            if (std::isnan(number)) {
                return 0;
            }
            if (number <= static_cast<double>(std::numeric_limits<T>::min())) {
                return std::numeric_limits<T>::min();
            }
            if (number >= static_cast<double>(std::numeric_limits<T>::max())) {
                return std::numeric_limits<T>::max();
            }
            return static_cast<T>(number);
        }
    }
    return value.get<T>();
}

// Parses a JSON text for the list readers. The library refuses a number
// beyond the range of a double (say 1e400) with out_of_range instead of a
// parse error; such a text cannot be read either, so it is reported as the
// parse error the readers promise for text that is not JSON.
json parseList(const std::string& text)
{
    try {
        return json::parse(text);
    } catch (const json::out_of_range& error) {
        throw json::parse_error::create(101, 0, error.what(), nullptr);
    }
}

// The member `key` of `object` when it is present and not null.
const json* presentMember(const json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object`, so the result may be used only while that value lives unchanged.
    return &*it;
}

// Page, rectangle and, for text and date, the drawing attributes from the
// deciphered annotation JSON. False when the JSON is invalid or lacks page
// or frame; throws the library's type_error for a value of the wrong type.
bool readAnnotationJson(const std::string& text, std::int32_t kind, std::int32_t& page, AnnotationData& data)
{
    // With exceptions switched off, a text that does not parse comes back as a discarded value.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded()) {
        return false;
    }
    const json* pageValue = presentMember(object, "page");
    if (pageValue == nullptr) {
        return false;
    }
    // Written before the frame is checked, so the caller's page may have changed even when the
    // result is false.
    page = numberAs<std::int32_t>(*pageValue);

    const json* frame = presentMember(object, "frame");
    // Elements after the fourth are ignored. The order is x, y, width, height, as
    // annotationToField() writes it: [10, 20, 100, 50] is a box of 100 by 50 at (10, 20).
    if (frame == nullptr || !frame->is_array() || frame->size() < 4) {
        return false;
    }
    double values[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& element = (*frame)[i];
        if (element.is_null()) {
            return false;
        }
        values[i] = numberAs<double>(element);
    }
    data.rect = Rect{values[0], values[1], values[2], values[3]};

    // Each attribute is optional, and a missing or null one leaves the member of `data` as it
    // stands.
    if (AnnotationData::hasTextAttributes(kind)) {
        if (const json* font = presentMember(object, "font")) {
            data.fontName = font->get<std::string>();
        }
        if (const json* color = presentMember(object, "color")) {
            data.fontColor = Color::fromAbgr(numberAs<std::uint32_t>(*color));
        }
        if (const json* size = presentMember(object, "size")) {
            data.fontSize = numberAs<std::uint32_t>(*size);
        }
    }
    return true;
}

// A missing member, null or a value of another type gives 0. This is more lenient than
// readAnnotationJson(), where a wrong type throws.
template <class T>
T numberMember(const json& object, const char* key)
{
    const json* value = presentMember(object, key);
    return value != nullptr && value->is_number() ? numberAs<T>(*value) : T{};
}

// A missing member or one that is not a string gives an empty text.
std::string stringMember(const json& object, const char* key)
{
    const json* value = presentMember(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

} // namespace

void idToProto(const Object::ID& id, corequill::IdType& out)
{
    out.set_high(id.high());
    out.set_low(id.low());
}

Object::ID idFromProto(const corequill::IdType& id)
{
    return Object::ID::fromHalves(id.high(), id.low());
}

// An owner that is neither a user nor an email leaves the field without any assignment.
void setFieldOwner(const DocumentParticipant::ID& owner, corequill::DocumentField& field)
{
    if (owner.kind == DocumentParticipant::ID::UserKind) {
        field.set_assigned_user_id(owner.userID);
    } else if (owner.kind == DocumentParticipant::ID::EmailKind) {
        field.set_assigned_email(owner.email);
    }
}

// An unknown field type gives TypeNone, on which annotationFromField() refuses the field.
std::int32_t annotationTypeFromFieldType(std::int32_t fieldType) noexcept
{
    for (const KindRow& row : kKindTable) {
        if (row.type == fieldType) {
            return row.kind;
        }
    }
    return AnnotationData::TypeNone;
}

// The reverse look-up. A kind without a row gives no value, and annotationToField() then returns
// false before it touches the field.
std::optional<ProtoFieldType> fieldTypeFromAnnotationType(std::int32_t annotationType) noexcept
{
    for (const KindRow& row : kKindTable) {
        if (row.kind == annotationType) {
            return ProtoFieldType{row.type, row.flags};
        }
    }
    return std::nullopt;
}

void participantFromProto(const corequill::DocumentUser& user, DocumentParticipant& participant)
{
    participant.priority = user.priority();
    participant.status = user.status();
    // A non-zero is_new outweighs the role in the message. participantToProto() does not write
    // is_new back, only the role.
    participant.role = user.is_new() != 0 ? DocumentParticipant::RoleAuthor : user.role();
    // The message holds the colour as a signed number with its bytes in the opposite order to
    // ABGR. The cast to unsigned comes first so that the shifts bring in zeros rather than copies
    // of the sign bit.
    participant.color = Color::fromAbgr(reverseBytes(static_cast<std::uint32_t>(user.color())));
}

void participantToProto(const DocumentParticipant& participant, corequill::DocumentUser& user)
{
    // The colour passes through sendable() before its bytes are reversed, so what is sent may
    // differ from participant.color.
    const std::uint32_t abgr = participant.color.sendable().abgr();
    user.set_priority(participant.priority);
    user.set_status(participant.status);
    user.set_role(participant.role);
    user.set_color(static_cast<std::int32_t>(reverseBytes(abgr)));
}

ProtoDocumentState documentStateToProto(Document::State state) noexcept
{
    // The two flags are masked out so that the switch sees the bare state. The pending flag has no
    // influence on the result, while the folder flag is looked at again below.
    const Document::State base = state & ~(Document::PendingFlag | Document::FolderFlag);
    // The pair for a draft. An unknown state keeps it as well, and a template changes only the
    // type.
    ProtoDocumentState result{corequill::TYPE_DOCUMENT, corequill::STATE_CREATING};
    switch (base) {
    case Document::StateDraft:
        break;
    case Document::StateSigning:
        result.state = corequill::STATE_SIGNING;
        break;
    case Document::StateCompleted:
        result.state = corequill::STATE_COMPLETED;
        break;
    case Document::StateArchived:
        result = {corequill::TYPE_ARCHIVE, corequill::STATE_ARCHIVED};
        break;
    case Document::StateDeleted:
        result = {corequill::TYPE_DELETED, corequill::STATE_DELETED};
        break;
    case Document::StateTemplate:
        result.type = corequill::TYPE_TEMPLATE;
        break;
    default:
        break;
    }
    // Replaces only the state and so has to follow the switch: an archived folder becomes
    // TYPE_ARCHIVE with STATE_FOLDER.
    if ((state & Document::FolderFlag) != 0) {
        result.state = corequill::STATE_FOLDER;
    }
    return result;
}

// Fills `data` from a field in steps: kind, owner, the deciphered annotation JSON, then the value.
// On false, `page` and `data` may already be partly overwritten, so the caller should not use
// them.
bool annotationFromField(const corequill::DocumentField& field, const std::string& key, std::int32_t& page,
                         AnnotationData& data) noexcept
{
    try {
        const std::int32_t kind = annotationTypeFromFieldType(field.field_type());
        if (kind == AnnotationData::TypeNone) {
            return false;
        }
        data.type = kind;
        // Carried over the reset so that a checkbox whose JSON is refused further down keeps the
        // state it came with. When the read succeeds, integer_data decides the state.
        const std::uint32_t checkboxState = data.state;
        data.resetKindPart();
        if (kind == AnnotationData::TypeCheckbox) {
            data.state = checkboxState;
        }

        // The email wins when both are present. With neither, the owner in `data` stays as it was.
        if (!field.assigned_email().empty()) {
            data.owner = DocumentParticipant::ID::fromEmail(field.assigned_email());
        } else if (field.has_assigned_user_id()) {
            data.owner = DocumentParticipant::ID::fromUser(field.assigned_user_id());
        }

        const std::string annotationText = Crypto::decryptText(field.annotation_data(), key);
        // An empty text is not an error: the JSON step is skipped, `page` keeps the caller's value
        // and the value part is still read. Only a text that is present but unusable refuses the
        // field.
        if (!annotationText.empty() && !readAnnotationJson(annotationText, kind, page, data)) {
            return false;
        }

        switch (kind) {
        case AnnotationData::TypeText:
            data.text = Crypto::decryptText(field.string_data(), key);
            break;
        case AnnotationData::TypeDate:
            data.date = field.timestamp_data();
            break;
        case AnnotationData::TypeCheckbox:
            // Any positive number counts as checked and any negative one as not set, so 7 reads as
            // checked. annotationToField() writes only 1, 0 and -1.
            if (field.integer_data() == 0) {
                data.state = AnnotationData::CheckboxUnchecked;
            } else if (field.integer_data() > 0) {
                data.state = AnnotationData::CheckboxChecked;
            } else {
                data.state = AnnotationData::CheckboxNotSet;
            }
            break;
        // Signature, initials and freepaint arrive here; their content is a file named by its ID.
        default:
            data.fileID = idFromProto(field.file_id());
            break;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The counterpart of annotationFromField(), using the same key for both encrypted texts. The page
// and frame go into the JSON, and the value goes into the member that belongs to the kind.
bool annotationToField(const AnnotationData& data, const std::string& key, std::int32_t page,
                       corequill::DocumentField& field) noexcept
{
    try {
        const std::optional<ProtoFieldType> fieldType = fieldTypeFromAnnotationType(data.type);
        if (!fieldType) {
            return false;
        }
        json object = json::object();
        // Written as unsigned, so page -1 goes out as 4294967295; the reader's conversion to 32
        // bits signed turns it into -1 again.
        object["page"] = static_cast<std::uint32_t>(page);
        object["frame"] = json::array({data.rect.x, data.rect.y, data.rect.width, data.rect.height});
        if (AnnotationData::hasTextAttributes(data.type)) {
            object["font"] = data.fontName;
            object["color"] = data.fontColor.abgr();
            object["size"] = data.fontSize;
        }
        // Both texts are encrypted before the first setter runs, so an exception up to that point
        // leaves `field` as it was handed in.
        const std::string annotationText = Crypto::encryptText(compactJson(object), key);
        const std::string valueText =
            data.type == AnnotationData::TypeText ? Crypto::encryptText(data.text, key) : std::string();

        field.set_field_type(fieldType->type);
        field.set_field_flags(fieldType->flags);
        setFieldOwner(data.owner, field);
        switch (data.type) {
        case AnnotationData::TypeText:
            field.set_string_data(valueText);
            break;
        case AnnotationData::TypeDate:
            field.set_timestamp_data(data.date);
            break;
        case AnnotationData::TypeCheckbox:
            if (data.state == AnnotationData::CheckboxChecked) {
                field.set_integer_data(1);
            } else if (data.state == AnnotationData::CheckboxUnchecked) {
                field.set_integer_data(0);
            } else {
                field.set_integer_data(-1);
            }
            break;
        default:
            idToProto(data.fileID, *field.mutable_file_id());
            break;
        }
        field.set_annotation_data(annotationText);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Numbers become user IDs and strings become emails; elements of other types are skipped without
// an error. The text [12, null, "x"] gives user 12 and email x. A JSON null has no elements and
// gives an empty list.
std::vector<DocumentParticipant::ID> parseJsonList(const std::string& text)
{
    const json list = parseList(text);
    std::vector<DocumentParticipant::ID> ids;
    for (const json& element : list) {
        if (element.is_number()) {
            ids.push_back(DocumentParticipant::ID::fromUser(numberAs<std::int64_t>(element)));
        } else if (element.is_string()) {
            ids.push_back(DocumentParticipant::ID::fromEmail(element.get<std::string>()));
        }
    }
    return ids;
}

std::string participantIdsToJson(const std::vector<DocumentParticipant::ID>& ids)
{
    // Starts as null and becomes an array with the first push_back(), so a list without a usable
    // ID is serialised from a JSON null, not from an empty array. parseJsonList() reads both as
    // empty.
    json list;
    for (const DocumentParticipant::ID& id : ids) {
        if (id.kind == DocumentParticipant::ID::UserKind) {
            list.push_back(id.userID);
        } else if (id.kind == DocumentParticipant::ID::EmailKind) {
            list.push_back(id.email);
        }
    }
    return compactJson(list);
}

// Null elements are skipped, but any other element that is not an object throws, and the contacts
// read so far are lost with it. Inside an object the reading is lenient: a missing or mistyped
// member takes its zero or empty value.
std::vector<ContactInfo> contactsFromJson(const std::string& text)
{
    const json list = parseList(text);
    std::vector<ContactInfo> contacts;
    for (const json& element : list) {
        if (element.is_null()) {
            continue;
        }
        // Throws the library's type_error for anything but an object.
        static_cast<void>(element.get_ref<const json::object_t&>());

        ContactInfo contact;
        const auto userID = numberMember<std::int64_t>(element, "userid");
        // Read as unsigned to match contactsToJson(): a record ID of -1 is written as
        // 18446744073709551615 and the cast brings -1 back.
        contact.recordID = static_cast<std::int64_t>(numberMember<std::uint64_t>(element, "id"));
        contact.firstName = stringMember(element, "firstname");
        contact.lastName = stringMember(element, "lastname");
        contact.company = stringMember(element, "company");
        contact.email = stringMember(element, "email");
        contact.avatarURL = stringMember(element, "avatar");
        contact.accountStatus = numberMember<std::uint32_t>(element, "type");
        // An email identifies the contact only when there is no user ID. With userid 0 and no
        // email either, the result is user 0.
        contact.user = userID != 0 || contact.email.empty()
                           ? DocumentParticipant::ID::fromUser(userID)
                           : DocumentParticipant::ID::fromEmail(contact.email);
        contacts.push_back(std::move(contact));
    }
    return contacts;
}

std::string contactsToJson(const std::vector<ContactInfo>& contacts)
{
    // contactsFromJson() takes this text too: a JSON null has no elements, so the result is an
    // empty list again.
    if (contacts.empty()) {
        return "null";
    }
    json list = json::array();
    for (const ContactInfo& contact : contacts) {
        // A contact known only by email is written with userid 0, the value from which
        // contactsFromJson() goes back to the email.
        const bool isUser = contact.user.kind == DocumentParticipant::ID::UserKind;
        list.push_back(json{
            {"userid", isUser ? contact.user.userID : std::int64_t{0}},
            {"id", static_cast<std::uint64_t>(contact.recordID)},
            {"firstname", contact.firstName},
            {"lastname", contact.lastName},
            {"company", contact.company},
            {"email", contact.email},
            {"avatar", contact.avatarURL},
            {"type", contact.accountStatus},
        });
    }
    return compactJson(list);
}

} // namespace CQ
