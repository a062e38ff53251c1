#include "Editor/FieldFonts.h"

#include "Services/KernelSetup.h"

#include <memory>

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMap>
#include <QRawFont>
#include <QStringList>

namespace {

constexpr const char* ExportFamily = "Font1";

/// The metrics of the font file at `path`; null, with a warning, when it cannot be read.
std::shared_ptr<const CQ::FontMetrics> readMetrics(const QString& path)
{
    QFile file(path);
    std::shared_ptr<const CQ::FontMetrics> metrics;
    std::string error = "cannot be opened";
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        metrics = CQ::FontMetrics::fromBytes(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
    }
    if (!metrics)
        qWarning("The export font %s: %s", qUtf8Printable(path), error.c_str());
    return metrics;
}

/// The supplement font's metrics, read once; null when its file cannot be read.
std::shared_ptr<const CQ::FontMetrics> supplementMetrics()
{
    static const std::shared_ptr<const CQ::FontMetrics> metrics =
        readMetrics(KernelSetup::pdfSupplementFontFile());
    return metrics;
}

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
        if (found.isEmpty())
            return QString::fromLatin1(ExportFamily);
        // The characters the export's font lacks show in the font the export draws them in, a
        // system font the font database already holds, found by its file's family name.
        const QRawFont supplement(KernelSetup::pdfSupplementFontFile(), 12);
        if (supplement.isValid())
            QFont::insertSubstitution(found, supplement.familyName());
        return found;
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
    auto metrics = readMetrics(QStringLiteral(":/CQFonts/") + name + QStringLiteral(".ttf"));
    metrics = CQ::FontMetrics::withSupplement(metrics, supplementMetrics());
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

QString firstUndrawable(const QString& text, const QString& fontName)
{
    const auto metrics = exportMetrics(fontName);
    if (!metrics)
        return {};
    for (const uint character : text.toUcs4()) {
        // Line ends and tabs are not drawn as glyphs (a tab becomes spaces).
        if (character == '\n' || character == '\r' || character == '\t' || character == 0x2028)
            continue;
        if (!metrics->hasGlyph(static_cast<char32_t>(character)))
            return QString::fromUcs4(&character, 1);
    }
    return {};
}

} // namespace FieldFonts
