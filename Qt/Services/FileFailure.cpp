/*
 * Turns a system error number into a short clause for the user, and sets that clause after a path
 * for a failed write.
 */
#include "Services/FileFailure.h"

#include <cerrno>
#include <cstring>

namespace Shell::FileFailure {

QString reason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EFBIG:
        return QStringLiteral("the file is too large");
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return QStringLiteral("the file name was refused");
    case ENOENT:
        return QStringLiteral("the folder does not exist");
    case ENOTDIR:
        return QStringLiteral("a part of the path is not a folder");
    case EISDIR:
        return QStringLiteral("a folder has that name");
    case EEXIST:
        return QStringLiteral("a file of that name is already there");
    default:
        break;
    }
    // The system's text comes in the locale's encoding. Only its first letter is lowered, so
    // "Input/output error" for EIO reads "input/output error".
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString notWritten(const QString& path, int error)
{
    // Both values go in with one arg() call: a path that contains "%2" is kept, where chained
    // calls would put the reason into it.
    return QStringLiteral("the file %1 could not be written (%2)").arg(path, reason(error));
}

} // namespace Shell::FileFailure
