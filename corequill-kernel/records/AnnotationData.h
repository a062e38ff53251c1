#pragma once

#include "foundation/Object.h"
#include "records/Color.h"
#include "records/DocumentParticipant.h"
#include "records/Rect.h"

#include <cstdint>
#include <string>

namespace CQ {

/// The value record of one annotation field: what all kinds share, then the
/// part that belongs to its kind.
///
/// Copying or moving a record copies the shared fields, then only the part of
/// the source's kind (the rest of the target returns to its defaults). A
/// source whose kind is not 1 to 6 makes the copy throw std::runtime_error
/// "Unknown annotation type", after the shared fields were taken.
class AnnotationData
{
public:
    enum Type : std::int32_t
    {
        TypeNone = 0,
        TypeSignature = 1,
        TypeInitials = 2,
        TypeText = 3,
        TypeDate = 4,
        TypeCheckbox = 5,
        TypeFreepaint = 6,
    };

    /// Check box states.
    enum CheckboxState : std::uint32_t
    {
        CheckboxNotSet = 0,
        CheckboxChecked = 1,
        CheckboxUnchecked = 2,
    };

    static constexpr const char* DefaultFontName = "Font1-Regular";
    static constexpr std::uint32_t DefaultFontSize = 12;

    /// A default record: zero identifier and rect, no owner, type 0.
    AnnotationData() = default;
    /// A record of `type` with the kind's defaults.
    explicit AnnotationData(std::int32_t type) noexcept
        : type(type)
    {}

    AnnotationData(const AnnotationData& other);
    AnnotationData(AnnotationData&& other);
    AnnotationData& operator=(const AnnotationData& other);
    AnnotationData& operator=(AnnotationData&& other);
    ~AnnotationData() = default;

    static bool isKnownType(std::int32_t type) noexcept
    {
        return type >= TypeSignature && type <= TypeFreepaint;
    }
    static bool hasImage(std::int32_t type) noexcept
    {
        return type == TypeSignature || type == TypeInitials || type == TypeFreepaint;
    }
    static bool hasTextAttributes(std::int32_t type) noexcept { return type == TypeText || type == TypeDate; }

    /// Returns the kind's part to its defaults.
    void resetKindPart();

    friend bool operator==(const AnnotationData& a, const AnnotationData& b);
    friend bool operator!=(const AnnotationData& a, const AnnotationData& b) { return !(a == b); }

    // Shared by all kinds.
    Object::ID id;
    Rect rect;
    /// The participant who must fill the field; the no-participant value
    /// means no owner yet.
    DocumentParticipant::ID owner;
    std::int32_t type = TypeNone;

    // Signature, initials and free paint: the image file; zero means none.
    Object::ID fileID;
    // Text: the text; date: the date in seconds since 1970 (0 means not set).
    std::string text;
    std::int64_t date = 0;
    // Text and date: how the value is drawn.
    std::string fontName = DefaultFontName;
    Color fontColor;
    std::uint32_t fontSize = DefaultFontSize;
    // Check box.
    std::uint32_t state = CheckboxNotSet;

private:
    template <class Source>
    void assignFrom(Source&& other);
};

} // namespace CQ
