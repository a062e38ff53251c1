#pragma once

#include "Editor/TLAnnotationItem.h"

#include <QString>

/// A text field (kind 3) as a QML item, and the base of the date field. kernelData is the text;
/// isBold, isItalic, fontSize and fontFamily are the font the field is exported with.
///
/// Font name: the kernel keeps one name, family + "-" + style, the style "Regular", "Bold",
/// "Italic" or "BoldItalic". An empty fontFamily composes as "Font1", the export's family
/// ("Font1-BoldItalic"). Reading splits a name at its first "-" ("Roboto-Italic" reads family
/// "Roboto", italic); a family the export does not know is kept, and the export falls back.
///
/// Size: 6 to 72 points. setFontSize clamps; changeFontSizeInKernel writes the clamped size
/// truncated toward zero; a stored size outside the range is shown clamped, never rewritten.
///
/// displayFamily: what the screen draws: FieldFonts::displayFamily(fontFamily), so "Font1"
/// shows in the export's real font.
///
/// Kernel writes log a result that is not Ok on the debug log ("kernel error: can't save
/// text", "... text size", "... text style"). storageDataInKernel then still tells the
/// controller; the two font writes do not (the kernel's own change event refreshes the field).
/// GUI thread only.
class TLAnnotationText : public TLAnnotationItem
{
    Q_OBJECT
    Q_PROPERTY(bool isBold READ isBold WRITE setIsBold NOTIFY isBoldChanged)
    Q_PROPERTY(bool isItalic READ isItalic WRITE setIsItalic NOTIFY isItalicChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(QString displayFamily READ displayFamily NOTIFY fontFamilyChanged)

public:
    static constexpr double MinimumFontSize = 6.0;
    static constexpr double MaximumFontSize = 72.0;
    static constexpr double InitialFontSize = 12.0;
    /// The export's family; what an empty fontFamily composes as.
    static constexpr const char* DefaultFontFamily = "Font1";

    /// A font name taken apart.
    struct FontStyle
    {
        QString family;
        bool bold = false;
        bool italic = false;
    };

    explicit TLAnnotationText(QQuickItem* parent = nullptr);

    [[nodiscard]] bool isBold() const { return m_isBold; }
    [[nodiscard]] bool isItalic() const { return m_isItalic; }
    [[nodiscard]] double fontSize() const { return m_fontSize; }
    [[nodiscard]] QString fontFamily() const { return m_fontFamily; }
    [[nodiscard]] QString displayFamily() const;

    /// family ("Font1" when empty) + "-" + "Bold", "Italic", "BoldItalic" or "Regular".
    [[nodiscard]] static QString composeFontName(const QString& family, bool bold, bool italic);
    /// The family before the first "-" (the whole name without one; empty for an empty name);
    /// bold and italic when the name contains "Bold" and "Italic" (case-sensitive).
    [[nodiscard]] static FontStyle parseFontName(const QString& name);
    /// `size` bounded to [MinimumFontSize, MaximumFontSize].
    [[nodiscard]] static double clampFontSize(double size);

    /// Writes the clamped fontSize, truncated, as the kernel's size; nothing while unbound.
    Q_INVOKABLE void changeFontSizeInKernel();
    /// Writes composeFontName(fontFamily, isBold, isItalic) as the kernel's font name.
    Q_INVOKABLE void changeFontStyleInKernel();

    /// The text to the kernel (kind 3), then the controller is told.
    void storageDataInKernel() override;

public slots:
    void setIsBold(bool isBold);
    void setIsItalic(bool isItalic);
    /// Clamps, then stores and emits when not fuzzy-equal.
    void setFontSize(double fontSize);
    void setFontFamily(const QString& fontFamily);

signals:
    void isBoldChanged(bool isBold);
    void isItalicChanged(bool isItalic);
    void fontSizeChanged(double fontSize);
    void fontFamilyChanged(QString fontFamily);

protected:
    /// Base, then the text (kind 3) and the font.
    void updateFromKernel() override;
    /// Size (clamped for display), family, bold and italic from the kernel's text attributes;
    /// nothing when the bound annotation has none.
    void updateFontFromKernel();

private:
    bool m_isBold = false;
    bool m_isItalic = false;
    double m_fontSize = InitialFontSize;
    QString m_fontFamily;
};
