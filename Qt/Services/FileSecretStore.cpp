#include "Services/FileSecretStore.h"

#include "Services/PrivateFiles.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr std::size_t kKeySize = 32;
constexpr mode_t kKeyFileMode = 0600;

QString cipherKey()
{
    return QString::fromUtf8(SettingsKeys::PasswordCipher);
}

// The key in `path` when it is a regular 32-byte file of ours with mode
// 0600, read without following a link; empty otherwise.
std::string readKey(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string key;
    struct stat status
    {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) == kKeyFileMode && status.st_size == static_cast<off_t>(kKeySize)) {
        key.assign(kKeySize, '\0');
        std::size_t done = 0;
        while (done < kKeySize) {
            const ssize_t got = ::read(fd, &key[done], kKeySize - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        if (done != kKeySize)
            CQ::wipeSecret(key);
    }
    ::close(fd);
    return key;
}

// The key in `path`, or a new random one written there (0600 temporary
// file, then rename) when the file is missing or not fit to trust; empty
// when no key can be had.
std::string loadOrMakeKey(const QString& path)
{
    std::string key = readKey(path);
    if (!key.empty())
        return key;
    key = CQ::Crypto::randomKey();
    if (key.size() != kKeySize || !Shell::PrivateFiles::makeFolder(QFileInfo(path).absolutePath()) ||
        !Shell::PrivateFiles::replaceFile(path, QByteArray(key.data(), static_cast<int>(key.size())))) {
        CQ::wipeSecret(key);
    }
    return key;
}

} // namespace

QString FileSecretStore::defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/password.key");
}

FileSecretStore::FileSecretStore(TLSettings& settings, QString keyFile)
    : m_settings(settings)
    , m_keyFile(std::move(keyFile))
{}

SecretStore::Status FileSecretStore::store(const std::string& account, const std::string& secret)
{
    const CQ::SecretText key(loadOrMakeKey(m_keyFile));
    if (key.text.empty())
        return Status::Failed;
    CQ::SecretText plain(account);
    plain.text.push_back('\0');
    plain.text.append(secret);
    const std::string cipher = CQ::Crypto::encryptText(plain.text, key.text);
    if (cipher.empty())
        return Status::Failed;
    const QString stored = QString::fromLatin1(cipher.data(), static_cast<int>(cipher.size()));
    // True only once the record on disk holds it.
    return m_settings.setStringValue(cipherKey(), stored) ? Status::Ok : Status::Failed;
}

SecretStore::Status FileSecretStore::lookup(const std::string& account, std::string& secret)
{
    secret.clear();
    const QByteArray cipher = m_settings.stringValue(cipherKey()).toLatin1();
    if (cipher.isEmpty())
        return Status::Ok;
    const CQ::SecretText key(readKey(m_keyFile));
    if (key.text.empty())
        return Status::Ok;
    CQ::SecretText plain(CQ::Crypto::decryptText(cipher.toStdString(), key.text));
    const std::size_t separator = plain.text.find('\0');
    // Another account's password, or bytes deciphered under a wrong key.
    if (separator == std::string::npos || plain.text.compare(0, separator, account) != 0)
        return Status::Ok;
    secret.assign(plain.text, separator + 1, std::string::npos);
    return Status::Ok;
}

SecretStore::Status FileSecretStore::clear()
{
    return m_settings.remove(cipherKey()) ? Status::Ok : Status::Failed;
}
