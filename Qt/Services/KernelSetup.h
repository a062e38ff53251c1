#pragma once

#include "export/FieldPainter.h"

#include <QString>
#include <QStringList>

class TLSettings;

namespace CQ {
struct SessionConfig;
}

/// The certificates the kernel trusts (PEM bytes, read once and kept: the
/// kernel trusts these bytes, never a path), and which the start-up also
/// writes to the work folder. Empty: none.
struct CertificateSource
{
    /// The protocol channels' root.
    QByteArray rootCertificate;
    /// The HTTPS clients' CA bundle; empty: the system's store.
    QByteArray caBundle;

    /// The files or resources `rootFile` and `bundleFile`, read now; one that
    /// cannot be read gives nothing, with a "[FILE]" warning naming it.
    [[nodiscard]] static CertificateSource fromFiles(const QString& rootFile, const QString& bundleFile);
    /// fromFiles() of the files named by the settings
    /// ("ROOT_CERTIFICATE_FILE_KEY", "CA_BUNDLE_FILE_KEY"); an empty setting
    /// means the built-in resource (":/rootCA.crt", ":/cacert.pem") when the
    /// build has one, else none.
    [[nodiscard]] static CertificateSource fromSettings(const TLSettings& settings);
};

/// The kernel's configuration at start-up and the files it needs in the work
/// folder. GUI thread at start-up; installCertificates() also on the sign-in
/// task's pool thread (it rewrites the same files the same way).
///
/// Every start compares the certificates and the export's fonts in the work
/// folder with their sources, byte for byte, and rewrites (0600 temporary
/// file, then rename) each one that differs or is not a private regular file
/// of ours; a matching file is left as it is, so a usual start writes and
/// syncs nothing there.
class KernelSetup
{
public:
    static constexpr const char* RootCertificateName = "rootCA.crt";
    static constexpr const char* CaBundleName = "cacert.pem";
    /// The data folder's last level, under the documents location.
    static constexpr const char* DataFolderName = "TolvenardQuill";

    /// "Font1-Regular", "Font1-Bold", "Font1-Italic", "Font1-BoldItalic".
    [[nodiscard]] static const QStringList& pdfFontNames();

    /// The certificate source of this process: the active server profile's
    /// when there is one, else CertificateSource::fromSettings(settings).
    [[nodiscard]] static CertificateSource certificateSource(const TLSettings& settings);

    /// Makes `workFolder`/rootCA.crt and /cacert.pem private copies of
    /// `source` (rewriting only what differs); a file without bytes is
    /// removed. Returns `workFolder` + "/cacert.pem" when it was written,
    /// else empty.
    static QString installCertificates(const QString& workFolder, const CertificateSource& source);
    /// installCertificates() into `workFolder`, then hands `config` the
    /// bundle's path and both certificates' bytes, which the kernel trusts
    /// from memory.
    static void applyCertificates(CQ::SessionConfig& config, const QString& workFolder,
                                  const CertificateSource& source);

    /// The TrueType file of the export's supplement font, which draws the
    /// characters the export's own fonts lack (Chinese, Japanese, ...):
    /// Droid Sans Fallback of fonts-droid-fallback. Without it those
    /// characters cannot be drawn (the editor refuses them).
    [[nodiscard]] static QString pdfSupplementFontFile();

    /// Makes `workFolder`/Font1-*.ttf private copies of ":/CQFonts/"
    /// (rewriting only what differs); returns name ->
    /// path for all four, also for one that failed (a "[FILE]" warning),
    /// and CQ::FieldPainter::SupplementFont -> pdfSupplementFontFile()
    /// when that file is there.
    static CQ::FontFiles installPdfFonts(const QString& workFolder);

    /// The first documents location (else the application's folder) +
    /// "/TolvenardQuill", made with its missing parents (0700).
    [[nodiscard]] static QString dataFolder();

    /// The start-up configuration: the settings as the
    /// kernel's IAppInfoProvider, a SessionConfig (work folder, CA bundle,
    /// data folder, device name and identifier, no storage key), Session::init,
    /// then, with an active server profile, the kernel's service settings
    /// from it. The export's fonts come later (installExportFonts()).
    static void configureKernel(TLSettings& settings);
    /// installPdfFonts() into the settings' work folder, handed to the export
    /// helper. The first window needs no export: the application runs this
    /// after its first frame, before any window that can export.
    static void installExportFonts(const TLSettings& settings);
};
