// The cloud services' configuration: the built-in values, the settings
// record laid over them, the server profile's "cloud" object over both, and
// which "cloud" objects a profile may carry.
#include "Cloud/CloudServiceConfig.h"
#include "Services/ServerProfile.h"
#include "Services/TLSettings.h"
#include "shell/ShellTestFiles.h"
#include "shell/ShellTestMain.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

namespace {

using CQ::Test::writeFile;
using OptionalProfile = std::optional<ServerProfile>;
using Edit = std::function<void(CloudServiceConfig&)>;
// The "cloud" object of a case, given the case's folder; empty: none.
using CloudJson = std::function<QJsonValue(const QString& folder)>;

// Qt's warnings while it lives, to say exactly what was logged.
class Warnings
{
public:
    // The handler is process-wide, so this catches every Qt message from any code that runs during
    // the object's lifetime. The handler it displaces is kept so that the destructor can put it
    // back.
    Warnings() { m_previous = qInstallMessageHandler(&Warnings::record); }
    // The old handler goes back first, so nothing more is recorded once the list is emptied. The
    // list is static and would otherwise carry one row's messages into the next row's comparison.
    ~Warnings()
    {
        qInstallMessageHandler(m_previous);
        s_lines.clear();
    }
    // A copy would put the handler back and empty the shared list while the other object still
    // counts on recording.
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    // Returns a copy, which stays valid after the destructor has emptied the list.
    [[nodiscard]] QStringList lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object. The message
    // type is ignored, so a debug line counts as much as a warning, and nothing is passed on to
    // the previous handler.
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        s_lines.append(message);
    }
    // Shared by all instances because record() has no object to write to. Only one instance may
    // live at a time: the destructor of a second one would empty the list of the first.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Starts from the built-in values, so an expected result spells out only what a layer changes.
// Fields a row does not touch are thereby required to keep their defaults.
CloudServiceConfig edited(CloudService service, const Edit& edit)
{
    CloudServiceConfig config = CloudServiceConfig::defaults(service);
    edit(config);
    return config;
}

// A loaded profile's own members, with a "cloud" object for Google Drive
// and Box.
OptionalProfile profileWithCloud()
{
    ServerProfile profile;
    // Differs from the cloud object's CA file below, so a result shows which of the two was taken.
    profile.caFile = QStringLiteral("/srv/profile/ca.pem");
    ServerProfile::Cloud cloud;
    cloud.caFile = QStringLiteral("/srv/profile/cloud-ca.pem");
    cloud.googleDrive.clientId = QStringLiteral("profile-client");
    cloud.googleDrive.tokenUrl = QStringLiteral("https://127.0.0.1:4440/token");
    // Zero is a real value here, not "unset": laid over a settings port of 5000 it must give 0.
    cloud.googleDrive.redirectPort = 0;
    // Set for Box only; the rows for Google Drive and OneDrive expect an empty client secret, so a
    // mix-up between services would show.
    cloud.box.clientSecret = QStringLiteral("profile-box-secret");
    profile.cloud = cloud;
    return profile;
}

// chmod is not subject to the umask, unlike the mode a new file gets, so a case has exactly the
// permission bits it asks for.
bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// QtTest stores column values as meta types, so each type used in addColumn and QFETCH needs this.
// The macro specialises a Qt template and therefore stands at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(CloudService)
Q_DECLARE_METATYPE(CloudServiceConfig)
Q_DECLARE_METATYPE(OptionalProfile)
Q_DECLARE_METATYPE(CloudJson)

class CloudConfigTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::RecordFiles m_records;
    QTemporaryDir m_folder;
    // Counts the rows of profileCloud() so that each gets a folder of its own. With a shared
    // folder, the cloud-ca.pem written for one row would still be there for the row that needs it
    // missing.
    int m_cases = 0;

    // A failing QCOMPARE returns from this helper only, not from the test that called it. The
    // failure is still recorded, and layering() goes on to compare the warnings as well.
    static void compareConfigs(const CloudServiceConfig& actual, const CloudServiceConfig& expected)
    {
        QCOMPARE(actual.service, expected.service);
        QCOMPARE(actual.name, expected.name);
        QCOMPARE(actual.clientId, expected.clientId);
        QCOMPARE(actual.clientSecret, expected.clientSecret);
        QCOMPARE(actual.authorizationUrl, expected.authorizationUrl);
        QCOMPARE(actual.tokenUrl, expected.tokenUrl);
        QCOMPARE(actual.apiUrl, expected.apiUrl);
        QCOMPARE(actual.uploadUrl, expected.uploadUrl);
        QCOMPARE(actual.redirectPort, expected.redirectPort);
        QCOMPARE(actual.scope, expected.scope);
        // Compared as bare counts, so that a mismatch is reported as two numbers.
        QCOMPARE(actual.grantTimeout.count(), expected.grantTimeout.count());
        QCOMPARE(actual.caFile, expected.caFile);
    }

private slots:
    // QtTest runs this once before the other tests and skips them all if it fails, so they can use
    // the folders without checking them again.
    void initTestCase()
    {
        QVERIFY(m_records.valid());
        QVERIFY(m_folder.isValid());
    }

    // Column names and types have to match the QFETCH lines of defaults() exactly, as QtTest looks
    // them up at run time. The plain literals in the rows fit the QString columns because QtTest's
    // stream operator turns a const char * into a QString.
    void defaults_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("keyPrefix");

        QTest::newRow("Google Drive")
            << CloudService::GoogleDrive << "Google Drive" << 1337 << "https://www.googleapis.com/auth/drive"
            << "GOOGLE_DRIVE_";
        QTest::newRow("OneDrive") << CloudService::OneDrive << "OneDrive" << 1338
                                  << "files.readwrite.all offline_access"
                                  << "ONEDRIVE_";
        QTest::newRow("Box") << CloudService::Box << "Box" << 1339 << "root_readwrite"
                             << "BOX_";
    }

    void defaults()
    {
        // Each service's built-in values: its name, its own loopback port
        // and scope, https endpoints with hosts, no client, the system's
        // trust anchors, ten minutes for a grant; its own seven settings keys.
        QFETCH(CloudService, service);
        QFETCH(QString, name);
        QFETCH(int, port);
        QFETCH(QString, scope);
        QFETCH(QString, keyPrefix);

        const CloudServiceConfig config = CloudServiceConfig::defaults(service);
        QCOMPARE(config.service, service);
        QCOMPARE(config.name, name);
        // Cast because QCOMPARE wants both sides of one type and the column holds an int.
        QCOMPARE(int(config.redirectPort), port);
        QCOMPARE(config.scope, scope);
        for (const QUrl& url : {config.authorizationUrl, config.tokenUrl, config.apiUrl, config.uploadUrl}) {
            QVERIFY2(url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(),
                     qPrintable(url.toString()));
        }
        // Both pass the https check above even if one endpoint was pasted over the other; only
        // this line would notice.
        QVERIFY(config.authorizationUrl != config.tokenUrl);
        QVERIFY(config.clientId.isEmpty());
        QVERIFY(config.clientSecret.isEmpty());
        QVERIFY(!config.configured());
        QVERIFY(config.caFile.isEmpty());
        // Ten minutes become 600000 here, so the comparison also pins the unit: grantTimeout has
        // to count milliseconds.
        QCOMPARE(config.grantTimeout.count(), std::chrono::milliseconds(std::chrono::minutes(10)).count());

        const CloudServiceConfig::Keys keys = CloudServiceConfig::keys(service);
        // A set drops duplicates: if two of the seven members shared a key, its size would be 6.
        // The prefix check below then keeps the keys of different services apart, since none of
        // the three prefixes begins another.
        const std::set<std::string> names{keys.clientId,    keys.clientSecret, keys.authorizationUrl,
                                          keys.tokenUrl,    keys.apiUrl,       keys.uploadUrl,
                                          keys.redirectPort};
        QCOMPARE(names.size(), std::size_t(7));
        for (const std::string& key : names)
            QVERIFY2(QString::fromStdString(key).startsWith(keyPrefix), key.c_str());
    }

    void layering_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<OptionalProfile>("profile");
        QTest::addColumn<CloudServiceConfig>("expected");
        QTest::addColumn<QStringList>("warnings");

        const auto g = CloudService::GoogleDrive;
        QTest::newRow("empty record")
            << g << QVariantMap() << OptionalProfile() << CloudServiceConfig::defaults(g) << QStringList();
        // Unlike the row above, the keys are present but hold empty text. That counts as unset
        // rather than malformed: an empty port must not produce the "not a port" warning, as the
        // expected list is empty.
        QTest::newRow("empty values read the defaults")
            << g
            << QVariantMap{{"GOOGLE_DRIVE_CLIENT_ID_KEY", ""},
                           {"GOOGLE_DRIVE_API_URL_KEY", ""},
                           {"GOOGLE_DRIVE_REDIRECT_PORT_KEY", ""}}
            << OptionalProfile() << CloudServiceConfig::defaults(g) << QStringList();
        // Sets all seven Box keys and the CA key common to the services, plus one key each of
        // Google Drive and OneDrive. Neither "google-client" nor port 2000 may turn up in the
        // result.
        QTest::newRow("settings of the service replace, others' not")
            << CloudService::Box
            << QVariantMap{{"BOX_CLIENT_ID_KEY", "box-client"},
                           {"BOX_CLIENT_SECRET_KEY", "box-secret"},
                           {"BOX_AUTH_URL_KEY", "https://auth.example.test/authorize"},
                           {"BOX_TOKEN_URL_KEY", "https://auth.example.test/token"},
                           {"BOX_API_URL_KEY", "https://api.example.test/base"},
                           {"BOX_UPLOAD_URL_KEY", "https://upload.example.test:8443"},
                           {"BOX_REDIRECT_PORT_KEY", "0"},
                           {"CLOUD_CA_FILE_KEY", "/etc/quill/cloud-ca.pem"},
                           {"GOOGLE_DRIVE_CLIENT_ID_KEY", "google-client"},
                           {"ONEDRIVE_REDIRECT_PORT_KEY", "2000"}}
            << OptionalProfile()
            << edited(CloudService::Box,
                      [](CloudServiceConfig& c) {
                          c.clientId = QStringLiteral("box-client");
                          c.clientSecret = QStringLiteral("box-secret");
                          c.authorizationUrl = QUrl(QStringLiteral("https://auth.example.test/authorize"));
                          c.tokenUrl = QUrl(QStringLiteral("https://auth.example.test/token"));
                          c.apiUrl = QUrl(QStringLiteral("https://api.example.test/base"));
                          c.uploadUrl = QUrl(QStringLiteral("https://upload.example.test:8443"));
                          // The lowest port allowed, and different from Box's default of 1339, so
                          // a zero mistaken for "not set" would fail the row.
                          c.redirectPort = 0;
                          c.caFile = QStringLiteral("/etc/quill/cloud-ca.pem");
                      })
            << QStringList();
        // The query carries a recognisable value, and the expected warning is compared as a whole,
        // so a message quoting the URL would fail. The token URL itself stays at its default.
        QTest::newRow("an http URL is ignored")
            << g << QVariantMap{{"GOOGLE_DRIVE_TOKEN_URL_KEY", "http://tokens.example.test/token?k=v4lue"}}
            << OptionalProfile() << CloudServiceConfig::defaults(g)
            << QStringList{"Ignored the setting GOOGLE_DRIVE_TOKEN_URL_KEY: not an https URL"};
        // The scheme is right but the host between the second and third slash is empty, so a check
        // of the scheme alone would accept it.
        QTest::newRow("a URL without host is ignored")
            << g << QVariantMap{{"GOOGLE_DRIVE_API_URL_KEY", "https:///drive"}} << OptionalProfile()
            << CloudServiceConfig::defaults(g)
            << QStringList{"Ignored the setting GOOGLE_DRIVE_API_URL_KEY: not an https URL"};
        // 70000 cut to 16 bits would be 4464, a believable port, so the range has to be checked
        // before any narrowing. The Box port "x" is malformed too, but only the keys of the
        // requested service are read, hence a single warning.
        QTest::newRow("ports out of range or not numbers are ignored")
            << CloudService::OneDrive
            << QVariantMap{{"ONEDRIVE_REDIRECT_PORT_KEY", "70000"}, {"BOX_REDIRECT_PORT_KEY", "x"}}
            << OptionalProfile() << CloudServiceConfig::defaults(CloudService::OneDrive)
            << QStringList{"Ignored the setting ONEDRIVE_REDIRECT_PORT_KEY: not a port from 0 to 65535"};
        // Each field shows one case of precedence: the client ID, port and CA file are in both
        // layers and the profile wins, the token URL is in the profile only, and the API URL is in
        // the settings only. The last must survive: a member the profile leaves out does not blank
        // a setting.
        QTest::newRow("the profile over the settings")
            << g
            << QVariantMap{{"GOOGLE_DRIVE_CLIENT_ID_KEY", "settings-client"},
                           {"GOOGLE_DRIVE_API_URL_KEY", "https://api.example.test"},
                           {"GOOGLE_DRIVE_REDIRECT_PORT_KEY", "5000"},
                           {"CLOUD_CA_FILE_KEY", "/etc/quill/cloud-ca.pem"}}
            << profileWithCloud()
            << edited(g,
                      [](CloudServiceConfig& c) {
                          c.clientId = QStringLiteral("profile-client");
                          c.tokenUrl = QUrl(QStringLiteral("https://127.0.0.1:4440/token"));
                          c.apiUrl = QUrl(QStringLiteral("https://api.example.test"));
                          c.redirectPort = 0;
                          c.caFile = QStringLiteral("/srv/profile/cloud-ca.pem");
                      })
            << QStringList();
        // The CA file belongs to the whole cloud object and reaches OneDrive, while the client,
        // token URL and port given for Google Drive do not. The port stays at 1338.
        QTest::newRow("the profile's values of another service")
            << CloudService::OneDrive << QVariantMap() << profileWithCloud()
            << edited(CloudService::OneDrive,
                      [](CloudServiceConfig& c) { c.caFile = QStringLiteral("/srv/profile/cloud-ca.pem"); })
            << QStringList();
        // The profile still has its own caFile, yet the CA file from the settings is expected:
        // without a cloud object, a profile changes nothing here.
        QTest::newRow("a profile without a cloud object")
            << g << QVariantMap{{"CLOUD_CA_FILE_KEY", "/etc/quill/cloud-ca.pem"}} <<
            [] {
                // Built in a lambda called on the spot, because a row needs a finished value and
                // reset() returns none.
                OptionalProfile profile = profileWithCloud();
                profile->cloud.reset();
                return profile;
            }()
            << edited(g, [](CloudServiceConfig& c) { c.caFile = QStringLiteral("/etc/quill/cloud-ca.pem"); })
            << QStringList();
    }

    void layering()
    {
        // The record's values that are set replace the built-in ones (a URL
        // only when it is https with a host, a port only in 0..65535, each
        // refusal one warning naming the key and never the value), and the
        // profile's "cloud" values for the service replace both.
        QFETCH(CloudService, service);
        QFETCH(QVariantMap, settings);
        QFETCH(OptionalProfile, profile);
        QFETCH(CloudServiceConfig, expected);
        QFETCH(QStringList, warnings);

        TLSettings record(m_records.next());
        // The record is filled before the Warnings object exists, so only what is logged from
        // there on is compared.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            record.setStringValue(it.key(), it.value().toString());
        Warnings log;
        const CloudServiceConfig config = CloudServiceConfig::fromSettings(service, record, profile);
        // Taken directly after fromSettings(), before the comparisons can log anything of their
        // own.
        const QStringList logged = log.lines();
        compareConfigs(config, expected);
        // The whole list has to match, so an extra message, another order or a different wording
        // fails just as a missing warning does.
        QCOMPARE(logged, warnings);
    }

    void profileCloud_data()
    {
        // A function rather than a value, because the rows are built before profileCloud() has
        // made the folder that some of the objects have to name.
        QTest::addColumn<CloudJson>("cloud");
        // Permission bits for cloud-ca.pem in the case's folder; 0 means that the file is not
        // written at all.
        QTest::addColumn<int>("cloudCaMode");
        // What the refusal has to name; empty means that the profile must load.
        QTest::addColumn<QString>("member");

        // Contains the text that profileCloud() searches refusal messages for. Keep the two in
        // step, along with the client secret compared at the end of that test.
        const QString secret = QStringLiteral("s3cr3t-in-profile");
        // Wraps an object that does not depend on the folder. The value is captured by copy,
        // because the function is called after this one has returned.
        const auto fixed = [](const QJsonValue& value) {
            return CloudJson([value](const QString&) { return value; });
        };
        // Puts one member under test beside a valid client ID and secret. The secret is thus
        // present when the other member is refused, which gives the check for leaked values
        // something to find.
        const auto google = [&](const QString& key, const QJsonValue& value) {
            return fixed(
                QJsonObject{{QStringLiteral("googleDrive"),
                             QJsonObject{{QStringLiteral("clientId"), QStringLiteral("profile-client")},
                                         {QStringLiteral("clientSecret"), secret},
                                         {key, value}}}});
        };
        // The file name has to agree with the one profileCloud() writes when cloudCaMode is not 0.
        const auto cloudCa = [](const QString& folder) { return folder + QStringLiteral("/cloud-ca.pem"); };

        QTest::newRow("no cloud object") << CloudJson() << 0 << QString();
        // Captures by copy, as the function outlives these locals. The row also covers both ends
        // of the port range, 0 and 65535, and a service object with no members, which is accepted.
        QTest::newRow("every member") << CloudJson([=](const QString& folder) {
            return QJsonObject{
                {QStringLiteral("caFile"), cloudCa(folder)},
                {QStringLiteral("googleDrive"),
                 QJsonObject{
                     {QStringLiteral("clientId"), QStringLiteral("profile-client")},
                     {QStringLiteral("clientSecret"), secret},
                     {QStringLiteral("authorizationUrl"), QStringLiteral("https://127.0.0.1:4440/auth")},
                     {QStringLiteral("tokenUrl"), QStringLiteral("https://127.0.0.1:4440/token")},
                     {QStringLiteral("apiUrl"), QStringLiteral("https://127.0.0.1:4441")},
                     {QStringLiteral("uploadUrl"), QStringLiteral("https://127.0.0.1:4442")},
                     {QStringLiteral("redirectPort"), 0}}},
                {QStringLiteral("oneDrive"), QJsonObject{{QStringLiteral("redirectPort"), 65535}}},
                {QStringLiteral("box"), QJsonObject()},
            };
        }) << 0600 << QString();
        // Names no CA file and writes none, so the CA file read has to be the profile's own
        // ca.pem.
        QTest::newRow("the profile's caFile by default")
            << google(QStringLiteral("redirectPort"), 0) << 0 << QString();

        QTest::newRow("not an object")
            << fixed(QStringLiteral("googleDrive")) << 0 << QStringLiteral("cloud");
        QTest::newRow("an unknown service") << fixed(QJsonObject{{QStringLiteral("dropbox"), QJsonObject()}})
                                            << 0 << QStringLiteral("cloud.dropbox");
        // The secret stands where an object belongs, so a message that quoted the offending value
        // would give it away.
        QTest::newRow("a service not an object")
            << fixed(QJsonObject{{QStringLiteral("box"), secret}}) << 0 << QStringLiteral("cloud.box");
        // A service's configuration does have a scope, but a profile may not set it.
        QTest::newRow("an unknown member of a service")
            << google(QStringLiteral("scope"), QStringLiteral("all")) << 0
            << QStringLiteral("cloud.googleDrive.scope");
        // The number is refused, not converted to the text "7".
        QTest::newRow("a client secret not a text")
            << fixed(QJsonObject{
                   {QStringLiteral("googleDrive"), QJsonObject{{QStringLiteral("clientSecret"), 7}}}})
            << 0 << QStringLiteral("cloud.googleDrive.clientSecret");
        // Plain http is refused even for a loopback address. In the settings record the same
        // mistake costs only the one value and a warning; here it costs the whole profile.
        QTest::newRow("an http URL") << google(QStringLiteral("tokenUrl"),
                                               QStringLiteral("http://127.0.0.1:1/t"))
                                     << 0 << QStringLiteral("cloud.googleDrive.tokenUrl");
        QTest::newRow("a URL without host")
            << google(QStringLiteral("apiUrl"), QStringLiteral("https:///drive")) << 0
            << QStringLiteral("cloud.googleDrive.apiUrl");
        // One below and one above the range, a fraction, and a number written as text. The
        // settings record holds its ports as text, but a profile has to give a JSON number.
        for (const QJsonValue& port :
             {QJsonValue(-1), QJsonValue(65536), QJsonValue(80.5), QJsonValue("80")}) {
            // Written as a compact JSON array so that the row name keeps the type: the last row is
            // called port ["80"], with the quotes.
            QTest::addRow("port %s",
                          QJsonDocument(QJsonArray{port}).toJson(QJsonDocument::Compact).constData())
                << google(QStringLiteral("redirectPort"), port) << 0
                << QStringLiteral("cloud.googleDrive.redirectPort");
        }
        QTest::newRow("a relative caFile")
            << fixed(QJsonObject{{QStringLiteral("caFile"), QStringLiteral("ca.pem")}}) << 0
            << QStringLiteral("cloud.caFile");
        const CloudJson namedCa = [=](const QString& folder) {
            return QJsonObject{{QStringLiteral("caFile"), cloudCa(folder)}};
        };
        // In 0646 the final 6 gives others read and write access; the group can only read. The
        // reason is expected to start with "cloud caFile", with a space, where the relative path
        // above is reported as "cloud.caFile".
        QTest::newRow("a caFile writable by others") << namedCa << 0646 << QStringLiteral("cloud caFile");
        // The same object with mode 0: the path is named but no file is written there.
        QTest::newRow("a missing caFile") << namedCa << 0 << QStringLiteral("cloud caFile");
    }

    void profileCloud()
    {
        // A profile's "cloud" object is taken whole or the profile is
        // refused as malformed: only the known members, URLs https with a
        // host, ports 0..65535, a CA file of the user's that only they can
        // write (the profile's own when none is named). A refusal names the
        // member and never a value.
        QFETCH(CloudJson, cloud);
        QFETCH(int, cloudCaMode);
        QFETCH(QString, member);

        const QString folder = m_folder.filePath(QStringLiteral("case%1").arg(++m_cases));
        QVERIFY(QDir().mkpath(folder));
        const QString ca = folder + QStringLiteral("/ca.pem");
        const QString path = folder + QStringLiteral("/profile.json");
        // Valid in everything but the cloud object, so a refusal can only come from the part under
        // test.
        QJsonObject json{
            {QStringLiteral("format"), 1},
            {QStringLiteral("accountServiceURL"), QStringLiteral("https://127.0.0.1:4431/api/v1")},
            {QStringLiteral("productApiURL"), QStringLiteral("https://127.0.0.1:4432/api/v1")},
            {QStringLiteral("requestEndpoint"),
             QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")}}},
            {QStringLiteral("pushEndpoint"),
             QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")}}},
            {QStringLiteral("caFile"), ca},
        };
        // An empty function tests false and the key is left out altogether. Calling it would throw
        // std::bad_function_call.
        if (cloud)
            json[QStringLiteral("cloud")] = cloud(folder);
        // The mode is set explicitly, since the profile's CA file also has to pass when it stands
        // in for the cloud one.
        QVERIFY(writeFile(ca, "-----BEGIN CERTIFICATE-----\n") && setMode(ca, 0600));
        if (cloudCaMode != 0) {
            const QString cloudCa = folder + QStringLiteral("/cloud-ca.pem");
            QVERIFY(writeFile(cloudCa, "-----BEGIN CERTIFICATE-----\n") &&
                    setMode(cloudCa, mode_t(cloudCaMode)));
        }
        QVERIFY(writeFile(path, QJsonDocument(json).toJson()) && setMode(path, 0600));

        const ServerProfile::Loaded loaded = ServerProfile::load(path);
        if (!member.isEmpty()) {
            QCOMPARE(loaded.status, ServerProfile::Status::Malformed);
            QVERIFY(!loaded.profile.has_value());
            // The name must end where the expected one does. Without the space or colon, an
            // expected "cloud" would also accept a reason starting with "cloud.dropbox".
            QVERIFY2(loaded.reason.startsWith(member + QLatin1Char(' ')) ||
                         loaded.reason.startsWith(member + QLatin1Char(':')),
                     qPrintable(loaded.reason));
            QVERIFY2(!loaded.reason.contains(QStringLiteral("s3cr3t")), qPrintable(loaded.reason));
            return;
        }
        QCOMPARE(loaded.status, ServerProfile::Status::Ok);
        QVERIFY(loaded.profile.has_value());
        const ServerProfile& profile = *loaded.profile;
        if (!cloud) {
            QVERIFY(!profile.cloud.has_value());
            return;
        }
        QVERIFY(profile.cloud.has_value());
        const ServerProfile::Cloud& values = *profile.cloud;
        // Expected values are read back from the JSON that was written, so a new accepted row
        // needs no second list. A service that is absent gives an empty object.
        const QJsonObject object = json.value(QStringLiteral("cloud")).toObject();
        const auto expect = [](const QJsonObject& service, const ServerProfile::CloudService& read) {
            // Each key is paired with the address of the field it should fill. The braced list
            // needs one common pair type, so the port, which is not a text, is compared separately
            // below.
            for (const auto& [key, field] :
                 {std::pair{"clientId", &read.clientId}, std::pair{"clientSecret", &read.clientSecret},
                  std::pair{"authorizationUrl", &read.authorizationUrl},
                  std::pair{"tokenUrl", &read.tokenUrl}, std::pair{"apiUrl", &read.apiUrl},
                  std::pair{"uploadUrl", &read.uploadUrl}}) {
                QVERIFY2(*field == service.value(QLatin1String(key)).toString(), key);
            }
            // A port that was not given reads as -1, which keeps it apart from a given 0. In the
            // "every member" row this yields 0 for Google Drive, 65535 for OneDrive and -1 for
            // Box.
            QCOMPARE(read.redirectPort, service.value(QStringLiteral("redirectPort")).toInt(-1));
        };
        // The fallback applies when the object names no caFile, and is then the profile's own.
        QCOMPARE(values.caFile, object.value(QStringLiteral("caFile")).toString(profile.caFile));
        expect(object.value(QStringLiteral("googleDrive")).toObject(), values.googleDrive);
        expect(object.value(QStringLiteral("oneDrive")).toObject(), values.oneDrive);
        expect(object.value(QStringLiteral("box")).toObject(), values.box);

        // Laid over the application's configuration for this process.
        TLSettings record(m_records.next());
        // Nothing is written to this record, so any value that differs from the defaults comes
        // from the profile.
        const CloudServiceConfig config =
            CloudServiceConfig::fromSettings(CloudService::GoogleDrive, record, loaded.profile);
        // Fixed texts, which hold because both accepted rows with a cloud object give Google Drive
        // this client ID and secret. A new accepted row has to do the same.
        QCOMPARE(config.clientId, QStringLiteral("profile-client"));
        QCOMPARE(config.clientSecret, QStringLiteral("s3cr3t-in-profile"));
        QCOMPARE(config.caFile, values.caFile);
        // Trusted as read when the profile was checked.
        QVERIFY(!values.caCertificates.isEmpty());
        // Wrapped in an optional because that is the type of the configuration's field, and
        // QCOMPARE needs equal types.
        QCOMPARE(config.caCertificates, std::optional<QByteArray>(values.caCertificates));
    }
};

// The class is declared in a source file, so its moc output is included below, after the
// declaration it refers to. Without it the class would have no meta-object, through which QtTest
// finds the slots.
CQ_SHELL_TEST_MAIN(CloudConfigTest)
#include "CloudConfigTest.moc"
