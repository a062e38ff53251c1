#include "Editor/FieldFonts.h"

#include <QFontDatabase>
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

} // namespace FieldFonts
