#pragma once

#include "documents/AnnotationImpl.h"
#include "documents/TextAttrAnnotation.h"

#include <memory>
#include <string>

namespace CQ {

/// The text attributes of text and date fields, implemented once for both
/// kinds; TextAnnotationImpl and DateAnnotationImpl derive from it.
class TextAttrAnnotationImpl : public AnnotationImpl, public virtual TextAttrAnnotation
{
public:
    ~TextAttrAnnotationImpl() override;

    [[nodiscard]] std::string getFontName() const override;
    [[nodiscard]] Result setFontName(const std::string& name) override;
    [[nodiscard]] Color getFontColor() const override;
    [[nodiscard]] Result setFontColor(const Color& color) override;
    [[nodiscard]] std::uint32_t getFontSize() const override;
    [[nodiscard]] Result setFontSize(std::uint32_t size) override;

protected:
    /// `type` is TypeText or TypeDate.
    TextAttrAnnotationImpl(const Object::ID& id, std::int32_t type,
                           const std::shared_ptr<DocumentImpl>& document);

private:
    /// Throws std::runtime_error "Unknown annotation type" unless the
    /// record is a text or a date.
    void checkType() const;
    /// The common rule of the setters: isEditable() || isMine().
    [[nodiscard]] bool mayChangeAttributes() const;
};

} // namespace CQ
