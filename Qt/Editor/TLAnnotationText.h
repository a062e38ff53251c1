#pragma once

#include "Editor/TLAnnotationItem.h"
#include "export/TextLines.h"

#include <optional>
#include <string>

#include <QSizeF>
#include <QString>
#include <QStringList>

namespace CQ {
class Annotation;
}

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
/// shows in the export's real font. The shown* properties lay the value (a text's lines, a
/// date's one line) into the item's size as the export lays it into the field, again at every
/// change of the value, the font or the size.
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
    /// The value as it is shown, laid into the field's box as the export draws it
    /// (CQ::FieldText::wholeFit): its lines, their size in whole points and the scale that
    /// makes it the size they are drawn at (below 1 only for a value too long for its box,
    /// drawn whole and smaller), the distance from the box's top to the first line and to its
    /// baseline (CQ::FieldText::baseline: where the export puts it, whatever font draws the
    /// line), the line height, and whether the value fits as typed (a date field without a
    /// date: whether its box holds any date, holdsAnyDate, so the author sees the mark while
    /// placing and sizing it).
    Q_PROPERTY(QStringList shownLines READ shownLines NOTIFY shownTextChanged)
    Q_PROPERTY(int shownFontSize READ shownFontSize NOTIFY shownTextChanged)
    Q_PROPERTY(double shownScale READ shownScale NOTIFY shownTextChanged)
    Q_PROPERTY(double shownTop READ shownTop NOTIFY shownTextChanged)
    Q_PROPERTY(double shownBaseline READ shownBaseline NOTIFY shownTextChanged)
    Q_PROPERTY(double shownLineHeight READ shownLineHeight NOTIFY shownTextChanged)
    Q_PROPERTY(bool shownWhole READ shownWhole NOTIFY shownTextChanged)
    /// The inset of the text from the field's left and right edges.
    Q_PROPERTY(double textInset READ textInset CONSTANT)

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
    [[nodiscard]] QStringList shownLines() const { return m_shownLines; }
    [[nodiscard]] int shownFontSize() const { return m_shownFontSize; }
    [[nodiscard]] double shownScale() const { return m_shownScale; }
    [[nodiscard]] double shownTop() const { return m_shownTop; }
    [[nodiscard]] double shownBaseline() const { return m_shownBaseline; }
    [[nodiscard]] double shownLineHeight() const { return m_shownLineHeight; }
    [[nodiscard]] bool shownWhole() const { return m_shownWhole; }
    [[nodiscard]] static double textInset();

    /// family ("Font1" when empty) + "-" + "Bold", "Italic", "BoldItalic" or "Regular".
    [[nodiscard]] static QString composeFontName(const QString& family, bool bold, bool italic);
    /// The family before the first "-" (the whole name without one; empty for an empty name);
    /// bold and italic when the name contains "Bold" and "Italic" (case-sensitive).
    [[nodiscard]] static FontStyle parseFontName(const QString& name);
    /// `size` bounded to [MinimumFontSize, MaximumFontSize].
    [[nodiscard]] static double clampFontSize(double size);

    /// What a field whose value does not fit its box says about it.
    static constexpr const char* TooLongText = "too long for its box: shorten it";
    /// What a date field whose box is too small for its date says about it.
    static constexpr const char* DateTooLargeText = "its box is too small for the date";

    /// A layout rule of CQ::FieldText: fit, or wholeFit as the outputs draw.
    using Layout = CQ::FieldText::Fit (*)(std::string_view, float, unsigned, bool,
                                          const CQ::FieldText::SizedMeasure&);
    /// `text` (as kernelData holds it) laid into a `width` × `height` point field in the
    /// export's face for `fontName` at `size` points by `layout`, over the export's own font
    /// file (FieldFonts::measure). The lines view the expanded text, which `expanded` keeps.
    [[nodiscard]] static CQ::FieldText::Fit layOut(const QString& text, const QString& fontName, double size,
                                                   qreal width, qreal height, bool multiLine,
                                                   std::string& expanded, Layout layout = CQ::FieldText::fit);
    /// How the outputs (the export, the print) would draw a text or date field's value.
    struct ValueCheck
    {
        enum Outcome
        {
            /// Drawn whole, as the editor shows it (also: nothing to draw, not a text or date).
            Drawn,
            /// Not known yet: the page's size is not known (the document's file has not opened).
            PageUnknown,
            /// A text that cannot be drawn whole in its box at the smallest size (fit).
            TooLong,
            /// A date that cannot be drawn in its box at the smallest size; for an unset date,
            /// a box too small for some date of the year (the one a signer's field fills with).
            DateTooLarge,
            /// A text holding a character no output font has (`character`).
            Undrawable,
        };
        Outcome outcome = Drawn;
        /// Undrawable: the first such character.
        QString character;
        [[nodiscard]] bool drawn() const { return outcome == Drawn; }
    };
    /// How the outputs draw `field`'s value (a text, kind 3, or a date, kind 4) on a page of
    /// `page` points, laid out as layOut lays it: none for a page whose size is not known yet
    /// (PageUnknown, but for an empty value or an undrawable character, known without it); an
    /// invalid size for a page the document does not have (Drawn: no output draws it). An unset
    /// date is Drawn unless `emptyDateBoxes`: then its box must hold every month's date.
    [[nodiscard]] static ValueCheck checkValue(const CQ::Annotation& field, std::optional<QSizeF> page,
                                               bool emptyDateBoxes = false);
    /// Whether a date in a `fontName` field of `width` × `height` points can be drawn there
    /// whole whatever its month, at the smallest size if need be (fit, one line).
    [[nodiscard]] static bool holdsAnyDate(const QString& fontName, qreal width, qreal height);

    /// The first character of `text` that no output can draw in this field's font (neither the
    /// export's font nor its supplement has it: a colour emoji, ...); empty when all can be.
    /// The edit window refuses such a character where it is typed.
    Q_INVOKABLE QString firstUndrawable(const QString& text) const;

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
    void shownTextChanged();

protected:
    /// Base, then the text (kind 3) and the font.
    void updateFromKernel() override;
    /// Size (clamped for display), family, bold and italic from the kernel's text attributes;
    /// nothing when the bound annotation has none.
    void updateFontFromKernel();

private:
    /// Lays kernelData into the item's size again; shownTextChanged when anything changed.
    void layOutText();

    bool m_isBold = false;
    bool m_isItalic = false;
    double m_fontSize = InitialFontSize;
    QString m_fontFamily;
    QStringList m_shownLines;
    int m_shownFontSize = 0;
    double m_shownScale = 1;
    double m_shownTop = 0;
    double m_shownBaseline = 0;
    double m_shownLineHeight = 0;
    bool m_shownWhole = true;
};
