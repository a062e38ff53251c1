#include "Editor/FieldFonts.h"

#include <memory>

#include <QFile>
#include <QFontDatabase>
#include <QMap>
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

QString exportFontName(const QString& fontName)
{
    static const QStringList names{QStringLiteral("Font1-Regular"), QStringLiteral("Font1-Bold"),
                                   QStringLiteral("Font1-Italic"), QStringLiteral("Font1-BoldItalic")};
    return names.contains(fontName) ? fontName : names.first();
}

std::shared_ptr<const CQ::FontMetrics> exportMetrics(const QString& fontName)
{
    static QMap<QString, std::shared_ptr<const CQ::FontMetrics>> read;
    const QString name = exportFontName(fontName);
    const auto found = read.constFind(name);
    if (found != read.constEnd())
        return *found;
    QFile file(QStringLiteral(":/CQFonts/") + name + QStringLiteral(".ttf"));
    std::shared_ptr<const CQ::FontMetrics> metrics;
    std::string error = "cannot be opened";
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        metrics = CQ::FontMetrics::fromBytes(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
    }
    if (!metrics)
        qWarning("The export font %s: %s", qUtf8Printable(file.fileName()), error.c_str());
    read.insert(name, metrics);
    return metrics;
}

CQ::FieldText::SizedMeasure measure(const QString& fontName, qreal width)
{
    auto metrics = exportMetrics(fontName);
    if (!metrics) {
        // Without the export's font there is nothing to measure by: lines end only at line ends.
        return [](float) -> CQ::LineMeasure {
            return [](std::string_view rest, bool) -> std::size_t {
                const std::size_t end = rest.find_first_of("\r\n");
                return end == std::string_view::npos ? rest.size() : end + 1;
            };
        };
    }
    return CQ::FieldText::fontMeasure(std::move(metrics), static_cast<float>(width));
}

} // namespace FieldFonts
