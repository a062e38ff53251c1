#include "Editor/FieldFonts.h"

#include <memory>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QStringList>

namespace {

constexpr const char* ExportFamily = "Font1";

/// The family the export's font files carry, added to the font database on the first call;
/// "Font1" when none of them can be added.
QString exportFontFamily()
{
    static const QString family = [] {
        const QStringList styles{QStringLiteral("Regular"), QStringLiteral("Bold"), QStringLiteral("Italic"),
                                 QStringLiteral("BoldItalic")};
        QString found;
        for (const QString& style : styles) {
            const QString resource = QStringLiteral(":/CQFonts/Font1-") + style + QStringLiteral(".ttf");
            const int id = QFontDatabase::addApplicationFont(resource);
            if (id < 0) {
                qWarning("The export font %s could not be added", qUtf8Printable(resource));
                continue;
            }
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (found.isEmpty() && !families.isEmpty())
                found = families.first();
        }
        return found.isEmpty() ? QString::fromLatin1(ExportFamily) : found;
    }();
    return family;
}

} // namespace

namespace FieldFonts {

QString displayFamily(const QString& family)
{
    if (family.isEmpty() || family == QLatin1String(ExportFamily))
        return exportFontFamily();
    return family;
}

QFont textFont(const QString& family, bool bold, bool italic, unsigned size)
{
    QFont font(family);
    font.setPixelSize(static_cast<int>(size > 0 ? size : 1));
    font.setBold(bold);
    font.setItalic(italic);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setLetterSpacing(QFont::AbsoluteSpacing, CQ::FieldText::charSpace(static_cast<float>(size)));
    return font;
}

CQ::LineMeasure lineMeasure(const QFont& font, qreal width)
{
    // Shared by the measure's copies: one advance per character and font.
    auto metrics = std::make_shared<QFontMetricsF>(font);
    auto advances = std::make_shared<QHash<uint, qreal>>();
    return [metrics, advances, width](std::string_view rest, bool wordWrap) -> std::size_t {
        qreal used = 0;
        std::size_t lastSpace = 0;
        std::size_t i = 0;
        while (i < rest.size()) {
            const std::size_t length = CQ::firstCharacterLength(rest.substr(i));
            if (rest[i] == '\n' || rest[i] == '\r')
                return i + 1;
            const QString character = QString::fromUtf8(rest.data() + i, static_cast<int>(length));
            const uint key = character.isEmpty() ? 0 : character.toUcs4().value(0);
            auto found = advances->constFind(key);
            if (found == advances->constEnd())
                found = advances->insert(key, metrics->horizontalAdvance(character));
            used += *found;
            if (used > width)
                return wordWrap ? lastSpace : i;
            i += length;
            if (rest[i - length] == ' ')
                lastSpace = i;
        }
        return rest.size();
    };
}

} // namespace FieldFonts
