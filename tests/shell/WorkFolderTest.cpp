// The private work folder and what the start-up writes into it: the folder's
// refusals, the certificates and the export's fonts rewritten over whatever
// was planted there and left alone when they already match, the data folder,
// and the kernel's start-up record.
#include "Services/WorkFolder.h"

#include "Services/KernelSetup.h"
#include "Services/RunGuard.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "export/FieldPainter.h"
#include "session/Session.h"
#include "support/TestCA.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using CQ::Test::contentOf;
using CQ::Test::modeOf;
using CQ::Test::statusOf;
using CQ::Test::writeFile;

bool isRegularFile(const QString& path)
{
    return S_ISREG(statusOf(path).st_mode);
}

bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Each file the start-up writes into `work` with the bytes it must hold:
// both certificates of `source`, then the export's fonts.
std::vector<std::pair<QString, QByteArray>> startFiles(const QString& work, const CertificateSource& source)
{
    std::vector<std::pair<QString, QByteArray>> files{
        {work + QStringLiteral("/rootCA.crt"), source.rootCertificate},
        {work + QStringLiteral("/cacert.pem"), source.caBundle}};
    for (const QString& name : KernelSetup::pdfFontNames())
        files.emplace_back(work + QLatin1Char('/') + name + QStringLiteral(".ttf"),
                           contentOf(QStringLiteral(":/CQFonts/") + name + QStringLiteral(".ttf")));
    return files;
}

// What a start writes: the certificates, then the fonts.
void installStartFiles(const QString& work, const CertificateSource& source)
{
    KernelSetup::installCertificates(work, source);
    KernelSetup::installPdfFonts(work);
}

// Sets the file's modification time to a fixed moment long past, so that any
// later write shows whatever the clock's granularity.
bool ageFile(const QString& path)
{
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, AT_SYMLINK_NOFOLLOW) == 0;
}

CertificateSource testCertificates()
{
    const auto& ca = CQ::Test::TestCA::shared();
    return CertificateSource::fromFiles(QString::fromStdString(ca.rootCertificatePath()),
                                        QString::fromStdString(ca.caBundlePath()));
}

const QRegularExpression& refusalWarning()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\[FILE\\]Work folder .* refused \\(.*\\); this run uses "));
    return pattern;
}

} // namespace

class WorkFolderTest : public QObject
{
    Q_OBJECT

public:
    enum class Planted
    {
        Nothing,
        OwnOpenFolder,
        LinkToOwnFolder,
        RegularFile
    };
    Q_ENUM(Planted)

    /// How a file already in the work folder differs from its source.
    enum class Change
    {
        OneByte,
        Shorter,
        OpenMode,
        LinkToCopy,
        Missing
    };
    Q_ENUM(Change)

private slots:
    void resolve_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("nothing there") << Planted::Nothing << false << false;
        QTest::newRow("own folder 0755") << Planted::OwnOpenFolder << false << false;
        QTest::newRow("link to an own folder") << Planted::LinkToOwnFolder << false << true;
        QTest::newRow("regular file") << Planted::RegularFile << false << true;
        QTest::newRow("another owner's folder") << Planted::OwnOpenFolder << true << true;
    }

    void resolve()
    {
        // Whatever is planted at the preferred path, the folder in use is
        // private; a link, a file or someone else's folder is left as it is
        // and this run uses a fresh folder instead.
        QFETCH(Planted, planted);
        QFETCH(bool, otherOwner);
        QFETCH(bool, fallback);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const uid_t uid = otherOwner ? ::geteuid() + 1 : ::geteuid();
        const QString app = QStringLiteral("App Name");
        const QString preferred = WorkFolder::preferredPath(base.path(), app, uid);
        QCOMPARE(preferred, base.path() + QStringLiteral("/App Name-") + QString::number(uid));

        const QString linkTarget = base.filePath(QStringLiteral("elsewhere"));
        switch (planted) {
        case Planted::Nothing:
            break;
        case Planted::OwnOpenFolder:
            QVERIFY(QDir().mkdir(preferred));
            QCOMPARE(::chmod(QFile::encodeName(preferred).constData(), 0755), 0);
            break;
        case Planted::LinkToOwnFolder:
            QVERIFY(QDir().mkdir(linkTarget));
            QCOMPARE(::chmod(QFile::encodeName(linkTarget).constData(), 0755), 0);
            QVERIFY(makeLink(linkTarget, preferred));
            break;
        case Planted::RegularFile:
            QVERIFY(writeFile(preferred, "planted"));
            break;
        }
        const struct stat before = statusOf(preferred);

        if (fallback)
            QTest::ignoreMessage(QtWarningMsg, refusalWarning());
        const WorkFolder::Result result = WorkFolder::resolve(base.path(), app, uid);
        QCOMPARE(result.fallback, fallback);
        QVERIFY(!result.path.isEmpty());
        QVERIFY(S_ISDIR(statusOf(result.path).st_mode));
        QCOMPARE(modeOf(result.path), mode_t(0700));
        if (!fallback) {
            QCOMPARE(result.path, preferred);
            QVERIFY(result.refusal.isEmpty());
            return;
        }
        QVERIFY(!result.refusal.isEmpty());
        QVERIFY(result.path != preferred);
        QVERIFY2(result.path.startsWith(preferred + QLatin1Char('-')), qPrintable(result.path));
        // What was planted is untouched: same kind, same mode.
        const struct stat after = statusOf(preferred);
        QCOMPARE(after.st_mode, before.st_mode);
        if (planted == Planted::LinkToOwnFolder)
            QCOMPARE(modeOf(linkTarget), mode_t(0755));
        if (planted == Planted::OwnOpenFolder)
            QCOMPARE(modeOf(preferred), mode_t(0755));
    }

    void defaultBaseIsTheRuntimeFolder()
    {
        // The process's work folder is the user's own folder under
        // $XDG_RUNTIME_DIR, the same on every call.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        QCOMPARE(WorkFolder::defaultBase(), runtime);
        const QString work = TLSettings::instance().workDirectory();
        QCOMPARE(work, WorkFolder::preferredPath(runtime, QCoreApplication::applicationName(), ::geteuid()));
        QCOMPARE(TLSettings::instance().workDirectory(), work);
        QCOMPARE(modeOf(work), mode_t(0700));
    }

    void defaultBaseIsTheGuards()
    {
        // Without a private runtime folder (none, or one others can write),
        // the work folder's base is the user's cache folder, as the guard's
        // is: never the temporary folder every HOME of this user shares.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        QVERIFY(!cache.isEmpty());
        for (const QByteArray& value : {QByteArray(), QFile::encodeName(shared.path())}) {
            if (value.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", value);
            const QString base = WorkFolder::defaultBase();
            const QString guard = RunGuard::defaultFolder();
            qputenv("XDG_RUNTIME_DIR", runtime);
            QCOMPARE(base, cache);
            QCOMPARE(guard, base + QLatin1Char('/') + QLatin1String(RunGuard::FolderName));
        }
    }

    void secondCopyKeepsItsOwnFolder_data()
    {
        QTest::addColumn<QString>("profileA");
        QTest::addColumn<QString>("profileB");
        QTest::addColumn<bool>("otherHome");
        QTest::newRow("another HOME") << QString() << QString() << true;
        QTest::newRow("another HOME and profile")
            << QStringLiteral("/srv/a/profile.json") << QStringLiteral("/srv/b/profile.json") << true;
        QTest::newRow("another profile")
            << QStringLiteral("/srv/a/profile.json") << QStringLiteral("/srv/b/profile.json") << false;
        QTest::newRow("a profile and none") << QStringLiteral("/srv/a/profile.json") << QString() << false;
    }

    void secondCopyKeepsItsOwnFolder()
    {
        // Two copies of the application for one user, without a runtime
        // folder, started with other HOMEs (so each takes its own guard) or
        // for other server profiles: each works in a private folder of its
        // own, and what the second installs there never replaces the
        // first's certificate.
        QFETCH(QString, profileA);
        QFETCH(QString, profileB);
        QFETCH(bool, otherHome);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray cache = qgetenv("XDG_CACHE_HOME");
        QTemporaryDir homeA;
        QTemporaryDir homeB;
        QVERIFY(homeA.isValid() && homeB.isValid());
        const auto& ca = CQ::Test::TestCA::shared();
        const QString app = QCoreApplication::applicationName();

        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(homeA.filePath(QStringLiteral(".cache"))));
        const WorkFolder::Result first =
            WorkFolder::resolve(WorkFolder::defaultBase(), app, ::geteuid(), profileA);
        KernelSetup::installCertificates(first.path, testCertificates());
        if (otherHome)
            qputenv("XDG_CACHE_HOME", QFile::encodeName(homeB.filePath(QStringLiteral(".cache"))));
        const WorkFolder::Result second =
            WorkFolder::resolve(WorkFolder::defaultBase(), app, ::geteuid(), profileB);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[FILE\\].*cacert\\.pem")));
        KernelSetup::installCertificates(
            second.path, CertificateSource::fromFiles(fromStd(ca.rootCertificatePath()),
                                                      QStringLiteral("/nonexistent/cacert.pem")));
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("XDG_CACHE_HOME", cache);

        for (const WorkFolder::Result& copy : {first, second}) {
            QVERIFY(!copy.fallback);
            QVERIFY2(copy.path.startsWith(homeA.path()) || copy.path.startsWith(homeB.path()),
                     qPrintable(copy.path));
            QCOMPARE(modeOf(copy.path), mode_t(0700));
        }
        QVERIFY(first.path != second.path);
        QCOMPARE(contentOf(first.path + QStringLiteral("/cacert.pem")),
                 contentOf(fromStd(ca.caBundlePath())));
    }

    void certificatesAreRewritten()
    {
        // Planted certificate files (one of them a link to a file outside)
        // are replaced by private copies of the sources; the outside file
        // keeps its bytes.
        const auto& ca = CQ::Test::TestCA::shared();
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(work.isValid() && outside.isValid());
        const QString root = work.filePath(QStringLiteral("rootCA.crt"));
        const QString bundle = work.filePath(QStringLiteral("cacert.pem"));
        const QString outsideFile = outside.filePath(QStringLiteral("victim.pem"));
        QVERIFY(writeFile(root, "planted root"));
        QVERIFY(writeFile(outsideFile, "outside bytes"));
        QVERIFY(makeLink(outsideFile, bundle));

        const CertificateSource source =
            CertificateSource::fromFiles(fromStd(ca.rootCertificatePath()), fromStd(ca.caBundlePath()));
        QCOMPARE(KernelSetup::installCertificates(work.path(), source), bundle);
        for (const auto& [path, sourceBytes] :
             {std::pair{root, source.rootCertificate}, std::pair{bundle, source.caBundle}}) {
            QVERIFY2(isRegularFile(path), qPrintable(path));
            QCOMPARE(modeOf(path), mode_t(0600));
            QCOMPARE(contentOf(path), sourceBytes);
        }
        QCOMPARE(contentOf(outsideFile), QByteArray("outside bytes"));
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 2);
    }

    void certificatesWithoutSourceAreRemoved_data()
    {
        QTest::addColumn<QString>("rootSource");
        QTest::addColumn<QString>("bundleSource");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no source") << QString() << QString() << false;
        QTest::newRow("unreadable source")
            << QStringLiteral("/nonexistent/root.crt") << QStringLiteral("/nonexistent/cacert.pem") << true;
    }

    void certificatesWithoutSourceAreRemoved()
    {
        // A certificate without a usable source is not left in the work
        // folder, and the kernel gets no bundle path.
        QFETCH(QString, rootSource);
        QFETCH(QString, bundleSource);
        QFETCH(bool, warned);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString root = work.filePath(QStringLiteral("rootCA.crt"));
        const QString bundle = work.filePath(QStringLiteral("cacert.pem"));
        QVERIFY(writeFile(root, "planted root"));
        QVERIFY(writeFile(bundle, "planted bundle"));
        if (warned) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[FILE\\].*root\\.crt")));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[FILE\\].*cacert\\.pem")));
        }
        QCOMPARE(KernelSetup::installCertificates(work.path(),
                                                  CertificateSource::fromFiles(rootSource, bundleSource)),
                 QString());
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(!QFileInfo::exists(bundle));
    }

    void pdfFontsAreRewritten()
    {
        // The export's four fonts are private copies of the built-in ones,
        // a planted file among them replaced; the supplement for what they
        // lack is the system's file, named where it is installed.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QVERIFY(writeFile(work.filePath(QStringLiteral("Font1-Bold.ttf")), "planted font"));
        CQ::FontFiles fonts = KernelSetup::installPdfFonts(work.path());
        const auto supplement = fonts.find(CQ::FieldPainter::SupplementFont);
        if (QFileInfo::exists(KernelSetup::pdfSupplementFontFile())) {
            QVERIFY(supplement != fonts.end());
            QCOMPARE(fromStd(supplement->second), KernelSetup::pdfSupplementFontFile());
            fonts.erase(supplement);
        } else {
            QVERIFY(supplement == fonts.end());
        }
        QCOMPARE(fonts.size(), std::size_t(4));
        for (const QString& name : KernelSetup::pdfFontNames()) {
            const QString path = work.filePath(name + QStringLiteral(".ttf"));
            QCOMPARE(fromStd(fonts.at(name.toStdString())), path);
            const QByteArray builtIn =
                contentOf(QStringLiteral(":/CQFonts/") + name + QStringLiteral(".ttf"));
            QVERIFY(builtIn.size() > 1000);
            QCOMPARE(contentOf(path), builtIn);
            QCOMPARE(modeOf(path), mode_t(0600));
        }
    }

    void unchangedFilesAreLeftAlone()
    {
        // A second start over files that already match their sources writes
        // nothing: each keeps its inode and its (aged) modification time.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const CertificateSource source = testCertificates();
        installStartFiles(work.path(), source);
        const auto files = startFiles(work.path(), source);
        std::vector<ino_t> inodes;
        for (const auto& [path, sourceBytes] : files) {
            QVERIFY2(ageFile(path), qPrintable(path));
            inodes.push_back(statusOf(path).st_ino);
        }

        installStartFiles(work.path(), source);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const QString& path = files[i].first;
            const struct stat status = statusOf(path);
            QVERIFY2(S_ISREG(status.st_mode), qPrintable(path));
            QCOMPARE(status.st_ino, inodes[i]);
            QCOMPARE(status.st_mtim.tv_sec, time_t(1000000000));
            QCOMPARE(contentOf(path), files[i].second);
        }
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 int(files.size()));
    }

    void changedFilesAreRewritten_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("one byte changed, same size") << Change::OneByte;
        QTest::newRow("shorter") << Change::Shorter;
        QTest::newRow("readable by others") << Change::OpenMode;
        QTest::newRow("link to an identical copy") << Change::LinkToCopy;
        QTest::newRow("missing") << Change::Missing;
    }

    void changedFilesAreRewritten()
    {
        // A file that differs from its source in content, mode or kind is
        // replaced by a private copy of the source; an identical file behind
        // a link is not taken for ours.
        QFETCH(Change, change);
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(work.isValid() && outside.isValid());
        const CertificateSource source = testCertificates();
        installStartFiles(work.path(), source);
        const auto files = startFiles(work.path(), source);
        for (const auto& [path, sourceBytes] : files) {
            QByteArray bytes = sourceBytes;
            QVERIFY(bytes.size() > 2);
            const QString copy = outside.filePath(QFileInfo(path).fileName());
            switch (change) {
            case Change::OneByte:
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
                QVERIFY(writeFile(path, bytes));
                break;
            case Change::Shorter:
                QVERIFY(writeFile(path, bytes.left(bytes.size() - 1)));
                break;
            case Change::OpenMode:
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                        QFile::ReadOther));
                break;
            case Change::LinkToCopy:
                QVERIFY(writeFile(copy, bytes));
                QVERIFY(QFile::remove(path));
                QVERIFY(makeLink(copy, path));
                break;
            case Change::Missing:
                QVERIFY(QFile::remove(path));
                break;
            }
            QVERIFY2(change == Change::Missing || ageFile(path), qPrintable(path));
        }

        installStartFiles(work.path(), source);
        for (const auto& [path, sourceBytes] : files) {
            const struct stat status = statusOf(path);
            QVERIFY2(S_ISREG(status.st_mode), qPrintable(path));
            QCOMPARE(modeOf(path), mode_t(0600));
            QVERIFY2(status.st_mtim.tv_sec != time_t(1000000000), qPrintable(path));
            QCOMPARE(contentOf(path), sourceBytes);
        }
    }

    void dataFolderIsMadeWithItsParents()
    {
        // Without a documents folder, the data folder is made with it, private.
        const QString documents =
            QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
        QVERIFY(documents.startsWith(qEnvironmentVariable("HOME")));
        QVERIFY(!QFileInfo::exists(documents));
        const QString folder = KernelSetup::dataFolder();
        QCOMPARE(folder, documents + QStringLiteral("/TolvenardQuill"));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    void kernelConfigurationAtStart()
    {
        // The start-up hands the kernel this machine's answers and the work
        // folder's rewritten files; a planted root certificate is replaced.
        const auto& ca = CQ::Test::TestCA::shared();
        TLSettings& settings = TLSettings::instance();
        settings.setStringValue(QString::fromUtf8(SettingsKeys::RootCertificateFile),
                                fromStd(ca.rootCertificatePath()));
        settings.setStringValue(QString::fromUtf8(SettingsKeys::CaBundleFile), fromStd(ca.caBundlePath()));
        const QString work = settings.workDirectory();
        QVERIFY(!work.isEmpty());
        QVERIFY(writeFile(work + QStringLiteral("/rootCA.crt"), "planted root"));

        KernelSetup::configureKernel(settings);
        const CQ::SessionConfig config = CQ::Session::config();
        QCOMPARE(fromStd(config.workFolder), work);
        QCOMPARE(fromStd(config.caBundlePath), work + QStringLiteral("/cacert.pem"));
        QCOMPARE(fromStd(config.dataFolder), KernelSetup::dataFolder());
        QCOMPARE(config.deviceID, settings.deviceID());
        QCOMPARE(config.deviceName, settings.deviceName());
        QVERIFY(config.storageKey.empty());
        QCOMPARE(contentOf(work + QStringLiteral("/rootCA.crt")),
                 contentOf(fromStd(ca.rootCertificatePath())));
        // The export's fonts are not the first window's business: they come
        // with the later set-up.
        for (const QString& name : KernelSetup::pdfFontNames())
            QVERIFY(!QFile::exists(work + QLatin1Char('/') + name + QStringLiteral(".ttf")));
        KernelSetup::installExportFonts(settings);
        for (const QString& name : KernelSetup::pdfFontNames())
            QVERIFY(isRegularFile(work + QLatin1Char('/') + name + QStringLiteral(".ttf")));
    }
};

CQ_SHELL_TEST_MAIN(WorkFolderTest)
#include "WorkFolderTest.moc"
