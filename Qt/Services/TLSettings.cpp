/*
 * Keeps the application's settings in one QSettings record and answers the kernel's questions
 * about this client and device. Construction prepares the record's file, carries old entries over,
 * settles the device identifiers and last makes the password vault. Afterwards setValue(),
 * remove() and the typed setters all save through write(), which undoes a change it cannot save.
 * The password itself goes to the vault, while the record holds a flag that tells whether one is
 * remembered. The static helpers build file names and display text without touching the record.
 */
#include "Services/TLSettings.h"

#include "Services/FileSecretStore.h"
#include "Services/PasswordVault.h"
#include "Services/PrivateFiles.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/WorkFolder.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

namespace {

// Counts UTF-8 bytes, not characters. Where a file system allows names of 255 bytes, 55 remain for
// a counter and an extension.
constexpr int kMaxFileNameBytes = 200;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

// The vault's store, for log lines.
const char* vaultName(const PasswordVault& vault)
{
    return vault.backend() == PasswordVault::Backend::Keyring ? "keyring" : "settings record";
}

// Whether anything (a dangling link too) is at `path`.
bool somethingAt(const QString& path)
{
    struct stat status
    {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Gives the bytes one code point takes in UTF-8, so that safeFileName() can cut by encoded size:
// U+0041 takes 1, U+00E9 takes 2, U+20AC takes 3 and U+1F600 takes 4.
int utf8Length(uint codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

bool unsafeInFileName(uint codePoint)
{
    return codePoint == '/' || codePoint == '\\' || codePoint < 0x20 ||
           (codePoint >= 0x7f && codePoint <= 0x9f);
}

} // namespace

TLSettings& TLSettings::instance()
{
    // The language runs this initialisation once even when several threads arrive together. The
    // object is left on the heap, so code that runs during process exit can still use it.
    static TLSettings* const store = new TLSettings();
    return *store;
}

std::shared_ptr<IAppInfoProvider> TLSettings::appInfoProvider()
{
    // The empty deleter lets the kernel drop its last pointer without deleting the shared store.
    return std::shared_ptr<IAppInfoProvider>(&instance(), [](IAppInfoProvider*) {});
}

TLSettings::TLSettings()
    : m_record(std::make_unique<QSettings>())
{
    initialise(PasswordVault::desktopKeyring());
}

TLSettings::TLSettings(const QString& recordFile)
    : TLSettings(recordFile, PasswordVault::desktopKeyring())
{}

TLSettings::TLSettings(const QString& recordFile, SecretStoreSource keyring)
    : m_iniFile(recordFile)
    , m_record(std::make_unique<QSettings>(recordFile, QSettings::IniFormat))
{
    initialise(keyring);
}

TLSettings::~TLSettings() = default;

void TLSettings::initialise(const SecretStoreSource& keyring)
{
    // The file exists with mode 0600 before QSettings first writes it: its
    // save keeps the mode of an existing file but makes a new one 0644.
    const QString file = recordFile();
    // The folder comes first because the file is created inside it.
    Shell::PrivateFiles::makeFolder(QFileInfo(file).absolutePath());
    Shell::PrivateFiles::createPrivateFile(file);

    const QByteArray machineId = QSysInfo::machineUniqueId();
    QString storedId;
    QString formerId;
    {
        QMutexLocker lock(&m_mutex);
        m_record->sync();
        if (m_record->contains(key(SettingsKeys::LegacyPassword))) {
            // An old record kept the password under a phrase built into
            // every copy of the application: as good as clear text.
            m_record->remove(key(SettingsKeys::LegacyPassword));
            // Saves the removal now, so the old entry leaves the disk without waiting for a later
            // write.
            m_record->sync();
        }

        // An older main window kept its geometry in a group of its own; its
        // values move to the top-level keys once, a value already there wins.
        const QString oldGroup = QStringLiteral("MainWindow");
        if (m_record->childGroups().contains(oldGroup)) {
            m_record->beginGroup(oldGroup);
            const QStringList keys = m_record->childKeys();
            QVariantMap values;
            for (const QString& name : keys)
                values.insert(name, m_record->value(name));
            // The values are written after the group is closed: inside it, setValue() would put
            // "MainWindow/" before each key again.
            m_record->endGroup();
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (!m_record->contains(it.key()))
                    m_record->setValue(it.key(), it.value());
            }
            // Removing the group also keeps this move from running at the next start, since
            // childGroups() then no longer lists it.
            m_record->remove(oldGroup);
            m_record->sync();
        }

        bool numeric = false;
        const int type = m_record->value(key(SettingsKeys::AppAuthType)).toString().toInt(&numeric);
        // Text that is no number and numbers outside 0 to 3 both give 0: "2" reads 2, while "7"
        // and "abc" read 0.
        m_appAuthType = numeric && type >= 0 && type <= 3 ? type : 0;

        // The identifier belongs to this profile: two users of one machine
        // (or two machines cloned from one image) signed in to one account
        // are two devices to the server, each hearing the other's changes.
        storedId = m_record->value(key(SettingsKeys::DeviceId)).toString();
        // Runs only while the record has no identifier. Later starts read the stored one, so the
        // server keeps seeing the same device.
        if (storedId.isEmpty()) {
            // A profile that signed in before this identifier was stored is
            // known to the server by the machine's identifier, which every
            // such profile of the machine shares: it takes one of its own as
            // well, and keeps the machine's as its former one.
            const bool signedInBefore = !m_record->value(key(SettingsKeys::Email)).toString().isEmpty();
            if (signedInBefore && !machineId.isEmpty())
                m_record->setValue(
                    key(SettingsKeys::FormerDeviceId),
                    QString::fromStdString(machineDeviceId(machineId, QCoreApplication::applicationName())));
            storedId = QUuid::createUuid().toString(QUuid::Id128);
            m_record->setValue(key(SettingsKeys::DeviceId), storedId);
            m_record->sync();
        }
        formerId = m_record->value(key(SettingsKeys::FormerDeviceId)).toString();
        if (m_record->status() == QSettings::NoError)
            Shell::PrivateFiles::makeFilePrivate(file);
    }
    // These strings are set once here and not changed afterwards, which is why their getters need
    // no lock.
    m_deviceId = storedId.toStdString();
    m_formerDeviceId = formerId.toStdString();
    m_platformVersion = QSysInfo::prettyProductName().toStdString();
    m_deviceName = QHostInfo::localHostName().toStdString();

    // Outside the mutex: the vault's file store reads the record through it.
    m_vault = std::make_unique<PasswordVault>(*this, FileSecretStore::defaultKeyFile(), keyring);
}

QString TLSettings::recordFile() const
{
    QMutexLocker lock(&m_mutex);
    return m_record->fileName();
}

QVariant TLSettings::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_record->value(key);
}

bool TLSettings::setValue(const QString& key, const QVariant& value)
{
    // Only writing is refused. remove() calls write() directly and can still delete this key.
    if (key == QLatin1String(SettingsKeys::LegacyPassword))
        return false;
    return write(key, value);
}

bool TLSettings::write(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    if (m_recordFailed) {
        // A QSettings keeps its first error for good: a fresh one over the
        // same record lets this save report its own outcome.
        m_record.reset();
        // The new object must open the same record as the one it replaces: the named INI file if
        // there is one, else the application's default.
        m_record = m_iniFile.isEmpty() ? std::make_unique<QSettings>()
                                       : std::make_unique<QSettings>(m_iniFile, QSettings::IniFormat);
        m_recordFailed = false;
    }
    // Read before the change so that a failed save can put it back. An invalid variant means the
    // key was absent, and undoing then removes it.
    const QVariant before = m_record->value(key);
    if (value.isValid())
        m_record->setValue(key, value);
    else
        m_record->remove(key);
    // QSettings would otherwise save at a later time, and status() could not yet tell whether this
    // change reached the disk.
    m_record->sync();
    if (m_record->status() == QSettings::NoError) {
        Shell::PrivateFiles::makeFilePrivate(m_record->fileName());
        return true;
    }
    // What is read must be what is on disk: the change goes.
    if (before.isValid())
        m_record->setValue(key, before);
    else
        m_record->remove(key);
    qWarning("[FILE]Settings record %s could not be saved; %s keeps its former value",
             qUtf8Printable(m_record->fileName()), qUtf8Printable(key));
    // The error stays in this QSettings object, so the next write() replaces it before trying
    // again.
    m_recordFailed = true;
    return false;
}

QString TLSettings::stringValue(const QString& key) const
{
    return value(key).toString();
}

bool TLSettings::setStringValue(const QString& key, const QString& value)
{
    return setValue(key, QVariant(value));
}

bool TLSettings::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_record->contains(key);
}

bool TLSettings::remove(const QString& key)
{
    return write(key, QVariant());
}

bool TLSettings::flag(const QString& key) const
{
    return value(key).toBool();
}

int TLSettings::idleLockMinutes() const
{
    bool numeric = false;
    const int minutes = value(key(SettingsKeys::LockAfterIdleMinutes)).toInt(&numeric);
    // A stored "15" gives 15, while "abc", 0 and -5 give 1, so callers get at least one minute.
    return !numeric || minutes <= 0 ? 1 : minutes;
}

QString TLSettings::email() const
{
    return stringValue(key(SettingsKeys::Email));
}

void TLSettings::setEmail(const QString& email)
{
    // Compared before the new address is stored, since afterwards the two would be equal and the
    // flag would stay set.
    const bool another = email != this->email();
    setStringValue(key(SettingsKeys::Email), email);
    // The vault keeps the password under its account: another one finds none.
    if (another)
        (void)write(key(SettingsKeys::PasswordRemembered), false);
}

bool TLSettings::hasRememberedPassword() const
{
    QMutexLocker lock(&m_mutex);
    const QVariant remembered = m_record->value(key(SettingsKeys::PasswordRemembered));
    // A stored false counts as an answer too. The older remember-me option is read only when the
    // newer key is absent.
    if (remembered.isValid())
        return remembered.toBool();
    return m_record->value(key(SettingsKeys::RememberMe)).toBool();
}

std::string TLSettings::password() const
{
    return m_vault->password(email().toStdString());
}

// The vault stores first and the flag follows, so a refused password does not set the flag. An
// empty password that the vault accepts sets the flag to false.
bool TLSettings::setPassword(const std::string& password)
{
    // A flag that cannot be saved fails the whole: the next start would not
    // know of the password.
    if (m_vault->store(email().toStdString(), password))
        return write(key(SettingsKeys::PasswordRemembered), !password.empty());
    qWarning("[FILE]The password was not remembered: the %s did not store it", vaultName(*m_vault));
    return false;
}

bool TLSettings::clearPassword()
{
    if (m_vault->clear())
        return write(key(SettingsKeys::PasswordRemembered), false);
    qWarning("[FILE]The remembered password was not removed: the %s did not remove it", vaultName(*m_vault));
    return false;
}

void TLSettings::clearCredentials()
{
    // The address can go first because the vault's clear() takes no account.
    setEmail(QString());
    clearPassword();
}

int TLSettings::appAuthType() const
{
    QMutexLocker lock(&m_mutex);
    return m_appAuthType;
}

void TLSettings::setAppAuthType(int type)
{
    {
        // The lock ends before write(), which takes the same non-recursive mutex and would
        // otherwise deadlock. The value in memory changes even if the save then fails.
        QMutexLocker lock(&m_mutex);
        m_appAuthType = type;
    }
    (void)write(key(SettingsKeys::AppAuthType), QString::number(type));
}

QString TLSettings::currentUser() const
{
    return stringValue(key(SettingsKeys::CurrentUser));
}

void TLSettings::setCurrentUser(const QString& user)
{
    setStringValue(key(SettingsKeys::CurrentUser), user);
}

QString TLSettings::text() const
{
    QMutexLocker lock(&m_mutex);
    return m_text;
}

void TLSettings::setText(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_text = text;
}

QString TLSettings::workDirectory() const
{
    // call_once makes threads that arrive together wait for the first to finish, so the folder can
    // be returned without m_mutex.
    std::call_once(m_workFolderOnce, [this] {
        const auto profile = ServerProfile::active();
        m_workFolder = WorkFolder::resolve(WorkFolder::defaultBase(), QCoreApplication::applicationName(),
                                           ::geteuid(), profile ? profile->path : QString())
                           .path;
    });
    return m_workFolder;
}

QString TLSettings::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString TLSettings::uniqueFilePath(const QString& folder, const QString& name, const QString& extension)
{
    const QDir directory(folder);
    const QString suffix = QLatin1Char('.') + extension;
    // With "a.txt" and "a(1).txt" present, the third round returns "a(2).txt". A dangling link
    // counts as taken, and no file is created here.
    for (int n = 0;; ++n) {
        const QString candidate =
            n == 0 ? name : name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        const QString path = directory.absoluteFilePath(candidate + suffix);
        if (!somethingAt(path))
            return path;
    }
}

QString TLSettings::singleLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        // Each character is replaced in place, so the length stays the same: a line break between
        // "a" and "b" becomes one space.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }
    return line;
}

QString TLSettings::safeFileName(const QString& text, const QString& fallback)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A valid surrogate pair is copied whole and a lone half becomes "_". The cutting loop
        // below relies on this when it reads the unit after a high surrogate.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cleaned += unit;
            cleaned += text.at(++i);
        } else if (unit.isSurrogate() || unsafeInFileName(unit.unicode())) {
            cleaned += QLatin1Char('_');
        } else {
            cleaned += unit;
        }
    }

    int start = 0;
    // Dots are dropped after the replacement, so "../x" first becomes ".._x" and then "_x".
    while (start < cleaned.size() && cleaned.at(start) == QLatin1Char('.'))
        ++start;

    QString result;
    int bytes = 0;
    for (int i = start; i < cleaned.size(); ++i) {
        const bool pair = cleaned.at(i).isHighSurrogate();
        const uint codePoint =
            pair ? QChar::surrogateToUcs4(cleaned.at(i), cleaned.at(i + 1)) : cleaned.at(i).unicode();
        bytes += utf8Length(codePoint);
        // Checked before the character is added, so none is split. Of 67 characters of 3 bytes
        // each, 66 are kept (198 bytes), since the next would make 201.
        if (bytes > kMaxFileNameBytes)
            break;
        result += cleaned.at(i);
        if (pair)
            result += cleaned.at(++i);
    }
    // A text that is empty or only dots ends here with nothing left. The fallback is returned as
    // given, without cleaning or cutting.
    return result.isEmpty() ? fallback : result;
}

std::string TLSettings::appVersion() const
{
    return ClientVersion;
}

std::string TLSettings::platform() const
{
    return PlatformName;
}

std::string TLSettings::platformVersion() const
{
    return m_platformVersion;
}

std::string TLSettings::deviceName() const
{
    return m_deviceName;
}

std::string TLSettings::deviceID() const
{
    return m_deviceId;
}

std::string TLSettings::formerDeviceID() const
{
    return m_formerDeviceId;
}

std::string TLSettings::machineDeviceId(const QByteArray& machineId, const QString& applicationName)
{
    // The digest is 32 bytes, or 64 hex digits, and the first 32 digits are kept. Changing the
    // order or encoding of the input would give a profile another former identifier than the one
    // it signed in with.
    const QByteArray digest =
        QCryptographicHash::hash(machineId + applicationName.toUtf8(), QCryptographicHash::Sha256);
    return digest.toHex().left(32).toStdString();
}
