#pragma once

#include "Services/SecretStore.h"
#include "session/IAppInfoProvider.h"

#include <memory>
#include <mutex>
#include <string>

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

class PasswordVault;

/// The application's one settings store: a QSettings record behind a mutex,
/// shared by the whole process, and the kernel's IAppInfoProvider.
///
/// The record is the application's default one (user scope, native format:
/// ~/.config/Tolvenard/Tolvenard Quill.conf) or, for tests, an INI file
/// named at construction. Its folder is made 0700 and the file 0600 before
/// the first write; QSettings keeps the mode of an existing file, so other
/// QSettings objects on it (QML Settings elements) keep it private too.
///
/// Locks: every access to the record holds m_mutex, sync() included, and
/// no locking operation is called with it held. The remembered password is
/// only in the PasswordVault, never in the record in the clear: password(),
/// setPassword() and clearPassword() call the vault without m_mutex (the
/// vault's file store takes it through stringValue() and its kin), so the
/// order is vault mutex -> m_mutex. "password_key" is removed at construction
/// and never written. The IAppInfoProvider answers are fixed at construction
/// and take no lock. Passwords are never logged.
///
/// Threads: any (GUI, the thread pool's sign-in tasks, kernel threads through
/// IAppInfoProvider). The vault's keyring calls may block on a desktop
/// prompt: callers that can meet one call from a pool thread.
class TLSettings final : public IAppInfoProvider
{
public:
    /// The client version reported to the kernel and recorded in the log:
    /// the build's, which About shows too.
    static constexpr const char* ClientVersion = CQ_APPLICATION_VERSION;
    static constexpr const char* PlatformName = "Linux";

    /// The process's store over the application's default record; made on
    /// first use (after the application's names are set), never destroyed.
    static TLSettings& instance();
    /// instance() as the kernel takes it: a shared pointer that never deletes.
    static std::shared_ptr<IAppInfoProvider> appInfoProvider();

    /// A store over the application's default record.
    TLSettings();
    /// A store over the INI file `recordFile` (tests).
    explicit TLSettings(const QString& recordFile);
    /// A store over the INI file `recordFile` whose password vault takes its
    /// keyring from `keyring` (tests).
    TLSettings(const QString& recordFile, SecretStoreSource keyring);
    ~TLSettings() override;
    TLSettings(const TLSettings&) = delete;
    TLSettings& operator=(const TLSettings&) = delete;

    /// The record's file.
    [[nodiscard]] QString recordFile() const;

    /// The stored value; an invalid variant when absent.
    [[nodiscard]] QVariant value(const QString& key) const;
    /// Writes `value` under `key` and saves the record. False, with a "[FILE]"
    /// warning naming the key (never the value), when the record could not
    /// be saved: the record then keeps what it held before.
    bool setValue(const QString& key, const QVariant& value);
    /// The stored value as text; empty when absent.
    [[nodiscard]] QString stringValue(const QString& key) const;
    bool setStringValue(const QString& key, const QString& value);
    [[nodiscard]] bool contains(const QString& key) const;
    /// Removes `key` and saves the record; false as setValue().
    bool remove(const QString& key);
    /// A bool key (SettingsKeys); false when absent.
    [[nodiscard]] bool flag(const QString& key) const;
    /// "LOCK_AFTER_IDLE_MIN_KEY": absent, not a number, or 0 or less read 1.
    [[nodiscard]] int idleLockMinutes() const;

    [[nodiscard]] QString email() const;
    /// Stores the e-mail; another e-mail than the stored one has no
    /// remembered password (hasRememberedPassword()).
    void setEmail(const QString& email);
    /// Whether a password is remembered for email(), from the record alone:
    /// neither the keyring nor the vault is reached, so the GUI thread may
    /// ask at start-up. True after setPassword() of a non-empty password for
    /// this e-mail, false after clearPassword() or a change of e-mail; a
    /// record of an older version answers its remember-me option.
    [[nodiscard]] bool hasRememberedPassword() const;
    /// The remembered password of email() (UTF-8); empty when none, or when
    /// it cannot be read. A secret: the caller wipes its copy. Reaches the
    /// keyring, whose first use looks for it on the session bus: off the
    /// GUI thread.
    [[nodiscard]] std::string password() const;
    /// Remembers `password` for email() in the vault. False, with a "[FILE]"
    /// warning, when it is not on disk or in the keyring (the keyring
    /// refused, or the record could not be saved).
    bool setPassword(const std::string& password);
    /// Forgets the remembered password in every store. False when a store
    /// refused or failed.
    bool clearPassword();
    /// setEmail("") and clearPassword().
    void clearCredentials();

    /// The authentication type read at construction: "AppAuthType" when it is
    /// a number from 0 to 3, else 0.
    [[nodiscard]] int appAuthType() const;
    void setAppAuthType(int type);
    [[nodiscard]] QString currentUser() const;
    void setCurrentUser(const QString& user);
    /// An in-memory text; nothing stores it.
    [[nodiscard]] QString text() const;
    void setText(const QString& text);

    /// The private work folder (WorkFolder::resolve on its default base, for
    /// the active server profile), resolved on first use, after the profile
    /// is set, and the same for the rest of the process.
    [[nodiscard]] QString workDirectory() const;
    /// The first absolute path `folder`/`name`.`extension`, then
    /// `name`(1).`extension`, (2) ..., at which nothing exists now. `name`
    /// is used as given: a name from elsewhere goes through safeFileName().
    [[nodiscard]] static QString uniqueFilePath(const QString& folder, const QString& name,
                                                const QString& extension);
    /// Where file dialogs start and files the user saves are proposed: the
    /// user's Documents folder while it exists, else the home folder.
    [[nodiscard]] static QString startFolder();
    /// One safe file-name component from a name others chose: "/", "\" and
    /// control characters (C0, DEL, C1) become "_", leading dots are dropped,
    /// the result is cut to at most 200 UTF-8 bytes at a character boundary;
    /// `fallback` when nothing is left.
    [[nodiscard]] static QString safeFileName(const QString& text, const QString& fallback);
    /// A name others chose as one line of plain text for a message: control
    /// and format characters become spaces.
    [[nodiscard]] static QString singleLine(const QString& text);

    // IAppInfoProvider: fixed at construction, no lock.
    [[nodiscard]] std::string appVersion() const override;
    /// "Linux".
    [[nodiscard]] std::string platform() const override;
    /// QSysInfo::prettyProductName().
    [[nodiscard]] std::string platformVersion() const override;
    /// The host name.
    [[nodiscard]] std::string deviceName() const override;
    /// This profile's own identifier, stored in the record at its first
    /// start: 32 random hex digits. Never shared by two records, so two
    /// users of one machine are two devices to the server; a record of an
    /// account that signed in before any identifier was stored takes one of
    /// its own too (older versions gave every profile of a machine the
    /// machine's, formerDeviceID()).
    [[nodiscard]] std::string deviceID() const override;
    /// The identifier this profile signed in with before it took its own
    /// (machineDeviceId() of this machine), kept so that the kernel knows
    /// the changes it made under it as its own; empty for every other profile.
    [[nodiscard]] std::string formerDeviceID() const;

    /// The identifier older versions gave every profile of a machine: 32 hex
    /// digits of SHA-256 over `machineId` followed by the UTF-8
    /// `applicationName`.
    [[nodiscard]] static std::string machineDeviceId(const QByteArray& machineId,
                                                     const QString& applicationName);

private:
    void initialise(const SecretStoreSource& keyring);
    /// setValue() and remove(): `value` invalid removes.
    bool write(const QString& key, const QVariant& value);

    /// The INI file of the test constructor; empty for the default record.
    const QString m_iniFile;
    /// Replaced after a failed save (see write()).
    std::unique_ptr<QSettings> m_record;
    /// The last save failed: write() makes a fresh m_record first.
    bool m_recordFailed = false;
    mutable QMutex m_mutex;
    QString m_text;
    int m_appAuthType = 0;
    std::string m_platformVersion;
    std::string m_deviceName;
    std::string m_deviceId;
    std::string m_formerDeviceId;
    mutable std::once_flag m_workFolderOnce;
    mutable QString m_workFolder;
    // Last: goes first, while the record it uses still exists.
    std::unique_ptr<PasswordVault> m_vault;
};
