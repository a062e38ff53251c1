/*
 * Copies, moves and compares annotation records in which the type decides which value fields
 * count. Both constructors and both assignments go through assignFrom, which takes the common
 * fields, resets the value fields and then transfers only those of the source's type. Equality
 * groups the types the same way, so a new type needs a case in both switches.
 */
#include "documents/AnnotationData.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace CQ {

template <class Source>
void AnnotationData::assignFrom(Source&& other)
{
    // For an lvalue, Source deduces to a reference and this is false; for std::move(other) it is
    // true, and the strings are moved.
    constexpr bool moving = std::is_rvalue_reference_v<Source&&>;
    id = other.id;
    rect = other.rect;
    owner = other.owner;
    type = other.type;
    // Clears what the previous type left behind: a text record assigned from a check box ends with
    // empty text and the default font.
    resetKindPart();
    switch (other.type) {
    case TypeSignature:
    case TypeInitials:
    case TypeFreepaint:
        fileID = other.fileID;
        break;
    case TypeText:
    case TypeDate:
        if constexpr (moving) {
            text = std::move(other.text);
            fontName = std::move(other.fontName);
        } else {
            text = other.text;
            fontName = other.fontName;
        }
        date = other.date;
        fontColor = other.fontColor;
        fontSize = other.fontSize;
        break;
    case TypeCheckbox:
        state = other.state;
        break;
    default:
        throw std::runtime_error("Unknown annotation type");
    }
}

AnnotationData::AnnotationData(const AnnotationData& other)
{
    assignFrom(other);
}

AnnotationData::AnnotationData(AnnotationData&& other)
{
    assignFrom(std::move(other));
}

AnnotationData& AnnotationData::operator=(const AnnotationData& other)
{
    // On self-assignment, resetKindPart would wipe the value fields before they are read.
    if (this != &other)
        assignFrom(other);
    return *this;
}

AnnotationData& AnnotationData::operator=(AnnotationData&& other)
{
    if (this != &other)
        assignFrom(std::move(other));
    return *this;
}

void AnnotationData::resetKindPart()
{
    fileID = Object::ID();
    text.clear();
    date = 0;
    fontName = DefaultFontName;
    fontColor = Color();
    fontSize = DefaultFontSize;
    state = CheckboxNotSet;
}

bool operator==(const AnnotationData& a, const AnnotationData& b)
{
    if (a.id != b.id || a.rect != b.rect || a.owner != b.owner || a.type != b.type)
        return false;
    switch (a.type) {
    case AnnotationData::TypeSignature:
    case AnnotationData::TypeInitials:
    case AnnotationData::TypeFreepaint:
        return a.fileID == b.fileID;
    case AnnotationData::TypeText:
    case AnnotationData::TypeDate:
        return a.text == b.text && a.date == b.date && a.fontName == b.fontName &&
               a.fontColor == b.fontColor && a.fontSize == b.fontSize;
    case AnnotationData::TypeCheckbox:
        return a.state == b.state;
    default:
        // Records of an unlisted type are equal once their common fields match.
        return true;
    }
}

} // namespace CQ
