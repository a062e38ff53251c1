// The server profile: which files are taken, what they override, and the
// connectivity answer they give.
#include "Services/ServerProfile.h"

#include "Services/KernelSetup.h"
#include "Services/NetworkManager.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace {

using CQ::Test::writeFile;

// What a test case does to a valid profile before it is loaded: `path` is
// the profile, `ca` the CA file it names; the profile's JSON may be edited.
using Planting = std::function<void(const QString& path, const QString& ca, QJsonObject& json)>;

// Every planted profile starts from this object, so a refused row differs from an accepted one
// only in what its planting changes. validProfileGivesItsFields repeats these literals, so change
// both together. The two endpoints differ in host and port, which makes a mix-up between request
// and push show in the comparisons.
QJsonObject validJson(const QString& ca)
{
    return QJsonObject{
        {QStringLiteral("format"), 1},
        {QStringLiteral("accountServiceURL"), QStringLiteral("https://127.0.0.1:4431/api/v1")},
        {QStringLiteral("productApiURL"), QStringLiteral("https://127.0.0.1:4432/api/v1")},
        {QStringLiteral("requestEndpoint"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                        {QStringLiteral("port"), QStringLiteral("4433")}}},
        {QStringLiteral("pushEndpoint"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.2")},
                                                     {QStringLiteral("port"), QStringLiteral("4434")}}},
        {QStringLiteral("caFile"), ca},
        {QStringLiteral("assumeOnline"), true},
        {QStringLiteral("demo"), QJsonObject{{QStringLiteral("login"), QStringLiteral("demo@tolvenard.test")},
                                             {QStringLiteral("password"), QStringLiteral("quill-demo-1")}}},
    };
}

// chmod sets the mode exactly, whereas the mode a file is created with is narrowed by the umask.
// The path goes through encodeName because the system call takes bytes in the file system's
// encoding.
bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The target is stored as given and not checked, so the link can be made whether or not it exists.
// symlink fails if something already stands at `link`, so nothing may be written there first.
bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Records every message while it lives, so a test can say that nothing was logged.
class MessageLog
{
public:
    // The list is published before the handler is installed, so the handler has somewhere to write
    // from its first call. Only one log may live at a time: a second would take over the static
    // pointer, and its destructor would leave the first one recording nothing.
    MessageLog()
    {
        s_messages = &m_messages;
        m_previous = qInstallMessageHandler(&MessageLog::record);
    }
    // The previous handler goes back first, then the pointer is cleared. Both happen before
    // m_messages is destroyed, since members go only after the destructor's body.
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_messages = nullptr;
    }
    // A copy would put the handler back a second time and clear the pointer while the other object
    // still records.
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    [[nodiscard]] const QStringList& messages() const { return m_messages; }

private:
    // Qt takes a plain function pointer as its handler, so this is static and reaches the living
    // log through s_messages. Messages are not passed on to the previous handler and so do not
    // appear in the test's output meanwhile.
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_messages)
            s_messages->append(message);
    }
    static inline QStringList* s_messages = nullptr;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

// Sets an environment variable for one scope and brings the old value back.
class ScopedEnvironment
{
public:
    // A null value removes the variable, while an empty but non-null one, such as QByteArray(""),
    // sets it to the empty string. The old state is read in the initialisers, before the body
    // changes it.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // m_had separates a variable that was unset from one that was set but empty. Nested scopes for
    // the same name unwind in reverse order, so the outermost one brings back the value from
    // before the test.
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the scope, as a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// QTest keeps column values as QVariant, which needs these declarations, and they must stand
// outside the anonymous namespace. The alias also keeps the commas of the function type out of the
// macro's argument.
Q_DECLARE_METATYPE(Planting)
Q_DECLARE_METATYPE(ServerProfile::Status)

class ServerProfileTest : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run and is removed with its contents when the test
    // object goes. Cases stay apart through the counter in their subfolder names.
    QTemporaryDir m_folder;
    int m_cases = 0;

    // A fresh folder with a CA file (0600) in it and the profile's path:
    // `planting` puts what it likes there, else a valid profile (0600) is
    // written. Returns the path to load.
    QString plantProfile(const Planting& planting = {})
    {
        // The counter is raised before use, so the first call gets case1 and the next case2. Data
        // rows that run the same test function therefore never meet each other's files or links.
        const QString folder = m_folder.filePath(QStringLiteral("case%1").arg(++m_cases));
        if (!QDir().mkpath(folder))
            return {};
        const QString ca = folder + QStringLiteral("/ca.pem");
        const QString path = folder + QStringLiteral("/profile.json");
        QJsonObject json = validJson(ca);
        // A single PEM header line is enough here, because the tests compare the file's bytes and
        // look at its mode, not at a certificate. The 0600 is set explicitly so that a row's CA
        // file fails the checks only when its planting changes it.
        if (!writeFile(ca, "-----BEGIN CERTIFICATE-----\n") || !setMode(ca, 0600))
            return {};
        // A planting must write the profile itself, since `json` is not saved after it returns. An
        // empty std::function counts as false here and gives the valid profile. A QVERIFY failing
        // inside a planting leaves only that function: the path is still returned, but the test is
        // already marked as failed.
        if (planting)
            planting(path, ca, json);
        else if (!writeFile(path, QJsonDocument(json).toJson()) || !setMode(path, 0600))
            return {};
        return path;
    }

    // Rewrites the profile at `path` with `json` (0600).
    static void rewrite(const QString& path, const QJsonObject& json)
    {
        QVERIFY(writeFile(path, QJsonDocument(json).toJson()));
        QVERIFY(setMode(path, 0600));
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The active profile is shared by the whole process. QTest runs this after each test function
    // and data row, even one that returned early on a failure, so no profile leaks into the next.
    void cleanup() { ServerProfile::setActive(std::nullopt); }

    void validProfileGivesItsFields()
    {
        // A profile the user owns, 0600, naming a CA file of theirs: every
        // member is read, and it overrides the URLs and hosts only.
        const QString path = plantProfile();
        const ServerProfile::Loaded loaded = ServerProfile::load(path);
        QCOMPARE(loaded.status, ServerProfile::Status::Ok);
        // QVERIFY returns from the test on failure, which keeps the dereference below from
        // touching an empty optional.
        QVERIFY(loaded.profile.has_value());
        const ServerProfile& profile = *loaded.profile;
        QCOMPARE(profile.path, path);
        QCOMPARE(profile.accountServiceUrl, QStringLiteral("https://127.0.0.1:4431/api/v1"));
        QCOMPARE(profile.productApiUrl, QStringLiteral("https://127.0.0.1:4432/api/v1"));
        QCOMPARE(profile.requestEndpoint.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(profile.requestEndpoint.port, QStringLiteral("4433"));
        QCOMPARE(profile.pushEndpoint.host, QStringLiteral("127.0.0.2"));
        QCOMPARE(profile.pushEndpoint.port, QStringLiteral("4434"));
        QCOMPARE(profile.caFile, QFileInfo(path).path() + QStringLiteral("/ca.pem"));
        QVERIFY(profile.assumeOnline);
        QCOMPARE(profile.demoLogin, QStringLiteral("demo@tolvenard.test"));
        QCOMPARE(profile.demoPassword, QStringLiteral("quill-demo-1"));

        // The defaults are kept beside the applied settings so that members the profile does not
        // carry, such as the service identifier, can be shown to come through unchanged.
        const CQ::ServiceSettings defaults = CQ::ServiceSettings::defaults();
        const CQ::ServiceSettings applied = profile.applyTo(defaults);
        QCOMPARE(applied.accountServiceURL, std::string("https://127.0.0.1:4431/api/v1"));
        QCOMPARE(applied.productApiURL, std::string("https://127.0.0.1:4432/api/v1"));
        QCOMPARE(applied.defaultRequestHost, std::string("127.0.0.1"));
        QCOMPARE(applied.defaultPushHost, std::string("127.0.0.2"));
        QCOMPARE(applied.serviceIdentifier, defaults.serviceIdentifier);
        QVERIFY(applied.uniqueTokenKey == defaults.uniqueTokenKey);

        const CertificateSource source = profile.certificateSource();
        QCOMPARE(source.rootCertificate, CQ::Test::contentOf(profile.caFile));
        QCOMPARE(source.caBundle, CQ::Test::contentOf(profile.caFile));
    }

    void refusedProfiles_data()
    {
        QTest::addColumn<Planting>("planting");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<ServerProfile::Status>("status");

        // Wraps an edit of one member into a planting that applies it to the valid object and
        // writes the result with 0600. The edit is captured by value because the rows are run
        // after this function has returned. rewrite is static, so the lambdas can call it without
        // capturing the test object.
        const auto json = [](std::function<void(QJsonObject&)> edit) {
            return Planting([edit](const QString& path, const QString&, QJsonObject& object) {
                edit(object);
                rewrite(path, object);
            });
        };

        QTest::newRow("a link to a valid profile")
            << Planting([](const QString& path, const QString&, QJsonObject& object) {
                   // The link's target is a valid 0600 profile, so the link itself is the only
                   // ground for refusal.
                   const QString real = path + QStringLiteral(".real");
                   rewrite(real, object);
                   QVERIFY(makeLink(real, path));
               })
            << false << ServerProfile::Status::NotRegularFile;
        QTest::newRow("a folder") << Planting([](const QString& path, const QString&, QJsonObject&) {
            QVERIFY(QDir().mkpath(path));
        }) << false << ServerProfile::Status::NotRegularFile;
        // This lambda does nothing but is not an empty std::function, so plantProfile writes no
        // profile. Planting() would have given a valid one instead.
        QTest::newRow("missing") << Planting([](const QString&, const QString&, QJsonObject&) {}) << false
                                 << ServerProfile::Status::Unreadable;
        // 0620 adds only the group's write bit and 0602 only that of others, so each bit is shown
        // to be enough for refusal by itself. The rows are named "mode 620" and "mode 602".
        for (const mode_t mode : {mode_t(0620), mode_t(0602)}) {
            QTest::addRow("mode %o", unsigned(mode))
                << Planting([mode](const QString& path, const QString&, QJsonObject& object) {
                       rewrite(path, object);
                       // This must follow rewrite, which sets 0600 and would otherwise undo the
                       // wider mode.
                       QVERIFY(setMode(path, mode));
                   })
                << false << ServerProfile::Status::WritableByOthers;
        }
        // The empty planting leaves a valid profile owned by the running user. The test then asks
        // for a different owner, so the row needs no second account and no right to change
        // ownership.
        QTest::newRow("owned by another user") << Planting() << true << ServerProfile::Status::NotOwned;
        QTest::newRow("http account service") << json([](QJsonObject& o) {
            o[QStringLiteral("accountServiceURL")] = QStringLiteral("http://127.0.0.1:4431/api/v1");
        }) << false << ServerProfile::Status::Malformed;
        QTest::newRow("product API without host") << json([](QJsonObject& o) {
            o[QStringLiteral("productApiURL")] = QStringLiteral("https:///api/v1");
        }) << false << ServerProfile::Status::Malformed;
        QTest::newRow("push endpoint without host") << json([](QJsonObject& o) {
            o[QStringLiteral("pushEndpoint")] = QJsonObject{{QStringLiteral("port"), QStringLiteral("1")}};
        }) << false << ServerProfile::Status::Malformed;
        QTest::newRow("no caFile") << json([](QJsonObject& o) { o.remove(QStringLiteral("caFile")); })
                                   << false << ServerProfile::Status::Malformed;
        // A ca.pem does lie in the profile's folder, so the row shows that a relative name is not
        // resolved against that folder.
        QTest::newRow("relative caFile")
            << json([](QJsonObject& o) { o[QStringLiteral("caFile")] = QStringLiteral("ca.pem"); }) << false
            << ServerProfile::Status::Malformed;
        QTest::newRow("caFile writable by others")
            << Planting([](const QString& path, const QString& ca, QJsonObject& object) {
                   rewrite(path, object);
                   // The profile stays at 0600 and only the CA file is opened up. The expected
                   // status is Malformed because WritableByOthers speaks of the profile's own
                   // mode.
                   QVERIFY(setMode(ca, 0666));
               })
            << false << ServerProfile::Status::Malformed;
        QTest::newRow("caFile a link")
            << Planting([](const QString& path, const QString& ca, QJsonObject& object) {
                   const QString link = ca + QStringLiteral(".link");
                   QVERIFY(makeLink(ca, link));
                   object[QStringLiteral("caFile")] = link;
                   rewrite(path, object);
               })
            << false << ServerProfile::Status::Malformed;
        QTest::newRow("assumeOnline not a boolean")
            << json([](QJsonObject& o) { o[QStringLiteral("assumeOnline")] = QStringLiteral("yes"); })
            << false << ServerProfile::Status::Malformed;
        QTest::newRow("format 2") << json([](QJsonObject& o) { o[QStringLiteral("format")] = 2; }) << false
                                  << ServerProfile::Status::Malformed;
        QTest::newRow("not JSON") << Planting([](const QString& path, const QString&, QJsonObject&) {
            QVERIFY(writeFile(path, "format=1\n"));
            QVERIFY(setMode(path, 0600));
        }) << false << ServerProfile::Status::Malformed;
        QTest::newRow("larger than 64 KiB") << Planting([](const QString& path, const QString&,
                                                           QJsonObject& object) {
            // The padding alone is MaxBytes ASCII characters, one byte each, so the quotes and
            // other members push the file over the limit whatever their length.
            object[QStringLiteral("padding")] = QString(int(ServerProfile::MaxBytes), QLatin1Char('x'));
            rewrite(path, object);
        }) << false << ServerProfile::Status::Malformed;
    }

    void refusedProfiles()
    {
        // A profile decides whom the application trusts: anything but a
        // regular file of the user's that only they can write, naming a CA
        // file that passes the same checks, in the expected form, is refused.
        QFETCH(Planting, planting);
        QFETCH(bool, foreignOwner);
        QFETCH(ServerProfile::Status, status);
        const QString path = plantProfile(planting);
        // An empty path means the setup failed, which must not pass for a refusal by the loader.
        QVERIFY(!path.isEmpty());
        const ServerProfile::Loaded loaded =
            ServerProfile::load(path, foreignOwner ? ::geteuid() + 1 : ::geteuid());
        QCOMPARE(loaded.status, status);
        QVERIFY(!loaded.profile.has_value());
        QVERIFY(!loaded.reason.isEmpty());
        // In most rows the file holds the demo password, so a reason that quoted the file's
        // content would be caught here.
        QVERIFY2(!loaded.reason.contains(QStringLiteral("quill-demo-1")), qPrintable(loaded.reason));
    }

    void environmentNamesTheProfile()
    {
        // CQ_SERVER_PROFILE unset or empty: no profile and nothing logged;
        // an accepted one is logged by path (never its password); a refused
        // one gives a warning and no profile.
        {
            MessageLog log;
            const ScopedEnvironment unset(ServerProfile::EnvironmentVariable, QByteArray());
            QVERIFY(!ServerProfile::fromEnvironment().has_value());
            // Empty but not null, so the variable is now set to an empty string. This scope ends
            // before `unset`, whose destructor then restores the value from outside the test.
            const ScopedEnvironment empty(ServerProfile::EnvironmentVariable, QByteArray(""));
            QVERIFY(!ServerProfile::fromEnvironment().has_value());
            QCOMPARE(log.messages(), QStringList());
        }

        const QString path = plantProfile();
        {
            MessageLog log;
            const ScopedEnvironment named(ServerProfile::EnvironmentVariable, QFile::encodeName(path));
            const auto profile = ServerProfile::fromEnvironment();
            QVERIFY(profile.has_value());
            QCOMPARE(profile->path, path);
            QCOMPARE(log.messages(), QStringList{QStringLiteral("[FILE]Server profile: ") + path});
        }

        // In 0646 the last digit gives others write access (4 + 2) while the group may only read.
        // Path and content are those just accepted, so the mode alone turns the answer.
        QVERIFY(setMode(path, 0646));
        {
            MessageLog log;
            const ScopedEnvironment named(ServerProfile::EnvironmentVariable, QFile::encodeName(path));
            QVERIFY(!ServerProfile::fromEnvironment().has_value());
            // The count is compared before first() is called, because first() must not be used on
            // an empty list.
            QCOMPARE(log.messages().size(), 1);
            const QString& message = log.messages().first();
            // Only the beginning with the path and the ending are fixed, leaving the reason
            // between them free to vary.
            QVERIFY2(message.startsWith(QStringLiteral("[FILE]Refused server profile ") + path),
                     qPrintable(message));
            QVERIFY2(message.endsWith(QStringLiteral("; the settings decide the servers")),
                     qPrintable(message));
            QVERIFY(!message.contains(QStringLiteral("quill-demo-1")));
        }
    }

    void activeProfileDecidesCertificatesAndConnectivity()
    {
        // With an active profile the start-up takes its CA file for both
        // certificates and the connectivity check answers online; without
        // one, the settings' sources hold again.
        TLSettings settings(m_folder.filePath(QStringLiteral("record.ini")));
        // Taken before a profile is activated, this is the baseline for the comparisons both
        // before activation and after the profile is cleared.
        const CertificateSource fromSettings = CertificateSource::fromSettings(settings);
        QCOMPARE(KernelSetup::certificateSource(settings).caBundle, fromSettings.caBundle);

        const auto loaded = ServerProfile::load(plantProfile());
        QVERIFY(loaded.profile.has_value());
        ServerProfile::setActive(loaded.profile);
        QVERIFY(ServerProfile::active().has_value());
        QCOMPARE(ServerProfile::active()->path, loaded.profile->path);
        const CertificateSource source = KernelSetup::certificateSource(settings);
        QCOMPARE(source.rootCertificate, loaded.profile->caCertificates);
        QCOMPARE(source.caBundle, loaded.profile->caCertificates);
        // Without this, the two comparisons above would also hold if both sides were empty.
        QVERIFY(!source.caBundle.isEmpty());

        // The answer rests on assumeOnline being true in validJson, and it must be asked for while
        // the profile is still active.
        QVERIFY(NetworkManager::forcedOnline());

        ServerProfile::setActive(std::nullopt);
        QVERIFY(!ServerProfile::active().has_value());
        QCOMPARE(KernelSetup::certificateSource(settings).rootCertificate, fromSettings.rootCertificate);
        QCOMPARE(KernelSetup::certificateSource(settings).caBundle, fromSettings.caBundle);
    }
};

// The class with Q_OBJECT is declared in this source file, so its moc output has to be included
// after it; otherwise the meta-object that QTest uses to find the slots would be undefined.
CQ_SHELL_TEST_MAIN(ServerProfileTest)
#include "ServerProfileTest.moc"
