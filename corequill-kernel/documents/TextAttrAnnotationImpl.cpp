/*
 * Gives a field record its font name, colour and size. Getters and setters alike check the
 * record's kind first; getters then read m_data under m_mutex, while setters test the right to
 * edit and pass a pointer to the record member to setValue().
 */
#include "documents/TextAttrAnnotationImpl.h"

#include <mutex>
#include <stdexcept>

namespace CQ {

TextAttrAnnotationImpl::TextAttrAnnotationImpl(const Object::ID& id, std::int32_t type,
                                               const std::shared_ptr<DocumentImpl>& document)
    : AnnotationImpl(id, type, document)
{}

TextAttrAnnotationImpl::~TextAttrAnnotationImpl() = default;

void TextAttrAnnotationImpl::checkType() const
{
    // Throws instead of returning a Result, so a setter called on a wrong kind throws before it
    // can answer Unavailable.
    if (!AnnotationData::hasTextAttributes(recordType()))
        throw std::runtime_error("Unknown annotation type");
}

bool TextAttrAnnotationImpl::mayChangeAttributes() const
{
    return isEditable() || isMine();
}

std::string TextAttrAnnotationImpl::getFontName() const
{
    checkType();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The default is only answered, not written back: the record's own name stays empty.
    return m_data.fontName.empty() ? std::string(AnnotationData::DefaultFontName) : m_data.fontName;
}

Result TextAttrAnnotationImpl::setFontName(const std::string& name)
{
    checkType();
    if (!mayChangeAttributes())
        return Result::Unavailable;
    // Called without m_mutex, because the history lock must never be taken while a record mutex is
    // held.
    return setValue(&AnnotationData::fontName, name, false);
}

Color TextAttrAnnotationImpl::getFontColor() const
{
    checkType();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.fontColor;
}

Result TextAttrAnnotationImpl::setFontColor(const Color& color)
{
    checkType();
    if (!mayChangeAttributes())
        return Result::Unavailable;
    return setValue(&AnnotationData::fontColor, color, false);
}

std::uint32_t TextAttrAnnotationImpl::getFontSize() const
{
    checkType();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.fontSize;
}

Result TextAttrAnnotationImpl::setFontSize(std::uint32_t size)
{
    checkType();
    if (!mayChangeAttributes())
        return Result::Unavailable;
    return setValue(&AnnotationData::fontSize, size, false);
}

} // namespace CQ
