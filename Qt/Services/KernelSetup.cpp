#include "Services/KernelSetup.h"

#include "Services/PrivateFiles.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "export/helper/PDFExportHelper.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/TLAuthSession.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

namespace {

// The setting's file when it names one, else the built-in resource when the
// build has it, else nothing.
QString sourceOf(const TLSettings& settings, const char* key, const QString& resource)
{
    const QString file = settings.stringValue(QString::fromUtf8(key));
    if (!file.isEmpty())
        return file;
    return QFile::exists(resource) ? resource : QString();
}

// The whole content of the file or resource `path`; false when it cannot be read.
bool readAll(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// Removes whatever is at `path` (a link itself, not its target).
void removeFile(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

// The bytes of the certificate file or resource `source`; empty for none,
// and, with a warning, for one that cannot be read.
QByteArray readCertificate(const QString& source)
{
    QByteArray bytes;
    if (!source.isEmpty() && !readAll(source, bytes)) {
        qWarning("[FILE]Can't read certificate source %s", qUtf8Printable(source));
        bytes.clear();
    }
    return bytes;
}

// Makes `workFolder`/`name` a private copy of `bytes` (a file that already
// is one is left alone); true when it holds the copy. The file goes in every
// other case, so nothing left there is ever used.
bool installFile(const QString& workFolder, const char* name, const QByteArray& bytes)
{
    const QString target = workFolder + QLatin1Char('/') + QLatin1String(name);
    if (bytes.isEmpty()) {
        removeFile(target);
        return false;
    }
    if (!Shell::PrivateFiles::updateFile(target, bytes)) {
        qWarning("[FILE]Can't write certificate file %s", qUtf8Printable(target));
        removeFile(target);
        return false;
    }
    return true;
}

} // namespace

CertificateSource CertificateSource::fromFiles(const QString& rootFile, const QString& bundleFile)
{
    return {readCertificate(rootFile), readCertificate(bundleFile)};
}

CertificateSource CertificateSource::fromSettings(const TLSettings& settings)
{
    return fromFiles(
        sourceOf(settings, SettingsKeys::RootCertificateFile,
                 QStringLiteral(":/") + KernelSetup::RootCertificateName),
        sourceOf(settings, SettingsKeys::CaBundleFile, QStringLiteral(":/") + KernelSetup::CaBundleName));
}

CertificateSource KernelSetup::certificateSource(const TLSettings& settings)
{
    if (const auto profile = ServerProfile::active())
        return profile->certificateSource();
    return CertificateSource::fromSettings(settings);
}

const QStringList& KernelSetup::pdfFontNames()
{
    static const QStringList names{QStringLiteral("Font1-Regular"), QStringLiteral("Font1-Bold"),
                                   QStringLiteral("Font1-Italic"), QStringLiteral("Font1-BoldItalic")};
    return names;
}

QString KernelSetup::installCertificates(const QString& workFolder, const CertificateSource& source)
{
    if (workFolder.isEmpty())
        return {};
    installFile(workFolder, RootCertificateName, source.rootCertificate);
    if (!installFile(workFolder, CaBundleName, source.caBundle))
        return {};
    return workFolder + QLatin1Char('/') + QLatin1String(CaBundleName);
}

void KernelSetup::applyCertificates(CQ::SessionConfig& config, const QString& workFolder,
                                    const CertificateSource& source)
{
    config.caBundlePath = installCertificates(workFolder, source).toStdString();
    config.caBundle = source.caBundle.toStdString();
    config.rootCertificate = source.rootCertificate.toStdString();
}

QString KernelSetup::pdfSupplementFontFile()
{
    return QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
}

CQ::FontFiles KernelSetup::installPdfFonts(const QString& workFolder)
{
    CQ::FontFiles fonts;
    for (const QString& name : pdfFontNames()) {
        const QString path = workFolder + QLatin1Char('/') + name + QStringLiteral(".ttf");
        QByteArray bytes;
        if (workFolder.isEmpty() ||
            !readAll(QStringLiteral(":/CQFonts/") + name + QStringLiteral(".ttf"), bytes) ||
            !Shell::PrivateFiles::updateFile(path, bytes))
            qWarning("[FILE]Can't create font file %s", qUtf8Printable(path));
        fonts[name.toStdString()] = path.toStdString();
    }
    // A system font, read where the package puts it.
    if (QFile::exists(pdfSupplementFontFile()))
        fonts[CQ::FieldPainter::SupplementFont] = pdfSupplementFontFile().toStdString();
    return fonts;
}

QString KernelSetup::dataFolder()
{
    QString base = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath();
    const QString folder = base + QLatin1Char('/') + QLatin1String(DataFolderName);
    if (!Shell::PrivateFiles::makeFolder(folder))
        qWarning("[FILE]Can't create the data folder %s", qUtf8Printable(folder));
    return folder;
}

void KernelSetup::configureKernel(TLSettings& settings)
{
    CQ::TLAuthSession::setAppInfoProvider(TLSettings::appInfoProvider());

    const QString workFolder = settings.workDirectory();
    CQ::SessionConfig config;
    config.deviceName = settings.deviceName();
    config.deviceID = settings.deviceID();
    config.formerDeviceID = settings.formerDeviceID();
    applyCertificates(config, workFolder, certificateSource(settings));
    config.dataFolder = dataFolder().toStdString();
    config.workFolder = workFolder.toStdString();
    if (CQ::Session::init(config) != CQ::Result::Ok)
        qWarning("[FILE]The session did not take its start-up configuration");
    // A profile points this process at other servers; the settings record
    // keeps its own values.
    if (const auto profile = ServerProfile::active())
        CQ::Session::setServiceSettings(profile->applyTo(CQ::Session::serviceSettings()));
}

void KernelSetup::installExportFonts(const TLSettings& settings)
{
    const QString workFolder = settings.workDirectory();
    CQ::PDFExportHelper::getInstance()->setFontFiles(workFolder.toStdString(), installPdfFonts(workFolder));
}
