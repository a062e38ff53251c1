/*
 * Copies, moves and compares annotation records, with the type value deciding which fields count.
 * Both constructors and both assignments go through assignFrom, which fills only the fields the
 * source's type uses. Comparison applies the same type tests, so stray values of another kind
 * neither travel nor count.
 */
#include "records/AnnotationData.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace CQ {

template <class Source>
void AnnotationData::assignFrom(Source&& other)
{
    // False for a const lvalue, true for std::move; only the two strings are then taken, and the
    // source keeps its other fields.
    constexpr bool moving = std::is_rvalue_reference_v<Source&&>;
    id = other.id;
    rect = other.rect;
    owner = other.owner;
    type = other.type;
    // Must precede the filling below. It also precedes the throw, so a failed assignment has
    // already lost the target's old kind part.
    resetKindPart();
    if (hasImage(other.type)) {
        fileID = other.fileID;
    } else if (hasTextAttributes(other.type)) {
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
    } else if (other.type == TypeCheckbox) {
        state = other.state;
    } else {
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
    // Without this test, self-assignment would clear the text before copying it from itself.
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
    if (AnnotationData::hasImage(a.type))
        return a.fileID == b.fileID;
    if (AnnotationData::hasTextAttributes(a.type))
        return a.text == b.text && a.date == b.date && a.fontName == b.fontName &&
               a.fontColor == b.fontColor && a.fontSize == b.fontSize;
    if (a.type == AnnotationData::TypeCheckbox)
        return a.state == b.state;
    // Types outside 1 to 6 compare by shared fields alone: two default records of type 0 are
    // equal, though copying either throws.
    return true;
}

} // namespace CQ
