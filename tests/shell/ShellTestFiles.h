#pragma once

#include "Logger/LogConfigurator.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfoList>
#include <QString>
#include <QTemporaryDir>

/// What the shell tests look at in the files the shell leaves: status and
/// mode without following a link, whole contents (also of resources), and
/// planted bytes.
namespace CQ::Test {

/// The path's own status (lstat); st_mode 0 when nothing is there.
inline struct stat statusOf(const QString& path)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

/// The permission bits of the path itself; 0 when nothing is there.
inline mode_t modeOf(const QString& path)
{
    return statusOf(path).st_mode & 07777;
}

/// The whole content of a file or resource; empty when it cannot be read.
inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Writes `bytes` over the file at `path` (following a link there).
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

/// The newest dated log of the application ("sign<date>-<time>.log"); empty
/// when there is none.
inline QString newestApplicationLog()
{
    QDir folder(LogConfigurator::logFolder());
    const QFileInfoList logs =
        folder.entryInfoList({QStringLiteral("sign?*-*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    return logs.isEmpty() ? QString() : QString::fromUtf8(contentOf(logs.last().filePath()));
}

/// Removes the application's dated logs, so that the next run's is the only one.
inline void removeApplicationLogs()
{
    QDir folder(LogConfigurator::logFolder());
    for (const QString& name : folder.entryList({QStringLiteral("sign?*-*.log")}, QDir::Files))
        folder.remove(name);
}

/// A temporary folder handing out a new settings record path per call, so
/// each case starts from an empty record.
class RecordFiles
{
public:
    [[nodiscard]] bool valid() const { return m_folder.isValid(); }
    [[nodiscard]] QString folder() const { return m_folder.path(); }
    QString next() { return m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_count)); }

private:
    QTemporaryDir m_folder;
    int m_count = 0;
};

} // namespace CQ::Test
