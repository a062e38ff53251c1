// Annotation fields as peers send them, above all their enciphered annotation
// JSON. Reading never throws; a field that reads writes back to a field that
// reads as the same annotation.
//
// Input: byte 0 picks the field type (its value modulo 8: 1 to 6 the
// annotation kinds, 0 and 7 field types that are no annotation), byte 1 the
// other field members (bit 0: the rest goes in unenciphered, as a hostile
// cipher text; bit 1: an owner e-mail; bit 2: an owner user; bits 3-4: the
// integer value 0, 1, -1 or none; bit 5: an enciphered text value), the rest
// is the annotation JSON.

#include "FuzzCheck.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const std::string kKey = "fuzz-document-content-key";

constexpr corequill::FieldType kFieldTypes[8] = {
    corequill::PROPERTY_NAME,        corequill::ANNOTATION_SIGNATURE, corequill::ANNOTATION_INITIALS,
    corequill::ANNOTATION_TEXT,      corequill::ANNOTATION_DATE,      corequill::ANNOTATION_CHECKBOX,
    corequill::ANNOTATION_FREEPAINT, corequill::LEGALS_SIGNATURE,
};

bool isFinite(const CQ::Rect& rect)
{
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
           std::isfinite(rect.height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;
    if (size < 2)
        return 0;
    const unsigned options = data[1];
    const std::string json = CQ::Fuzz::text(data + 2, size - 2);

    corequill::DocumentField field;
    field.set_field_type(kFieldTypes[data[0] % 8]);
    field.set_annotation_data((options & 1u) != 0 ? json : CQ::Crypto::encryptText(json, kKey));
    if ((options & 2u) != 0)
        field.set_assigned_email("owner@example.org");
    if ((options & 4u) != 0)
        field.set_assigned_user_id(4242);
    switch ((options >> 3) & 3u) {
    case 0:
        field.set_integer_data(0);
        break;
    case 1:
        field.set_integer_data(1);
        break;
    case 2:
        field.set_integer_data(-1);
        break;
    default:
        break;
    }
    if ((options & 32u) != 0)
        field.set_string_data(CQ::Crypto::encryptText("value text", kKey));
    field.set_timestamp_data(1700000000);
    field.mutable_file_id()->set_high(0x0123456789abcdefu);
    field.mutable_file_id()->set_low(0xfedcba9876543210u);

    std::int32_t page = 0;
    CQ::AnnotationData annotation;
    if (!CQ::annotationFromField(field, kKey, page, annotation))
        return 0;
    check(CQ::AnnotationData::isKnownType(annotation.type), "only annotation kinds read");

    // JSON has no infinities: a frame read as one cannot be written back.
    if (!isFinite(annotation.rect))
        return 0;
    corequill::DocumentField written;
    check(CQ::annotationToField(annotation, kKey, page, written), "an annotation that read writes back");
    std::int32_t pageAgain = 0;
    CQ::AnnotationData again;
    check(CQ::annotationFromField(written, kKey, pageAgain, again), "a written annotation reads");
    check(pageAgain == page, "the page reads back as written");
    check(again == annotation, "the annotation reads back as written");
    return 0;
}
