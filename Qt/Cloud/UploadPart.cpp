/*
 * Formats the Content-Range value of one upload part, such as "bytes 0-99/250", and reads that
 * part's bytes.
 */
#include "Cloud/UploadPart.h"

#include <QIODevice>

QByteArray contentRange(const UploadPart& part, qint64 total)
{
    return QByteArrayLiteral("bytes ") + QByteArray::number(part.first) + '-' +
           QByteArray::number(part.last) + '/' + QByteArray::number(total);
}

QByteArray readUploadPart(QIODevice& file, const UploadPart& part)
{
    // A default part (0 to -1) has size 0 and returns before the file position moves.
    if (part.size() <= 0 || !file.seek(part.first))
        return {};
    return file.read(part.size());
}
