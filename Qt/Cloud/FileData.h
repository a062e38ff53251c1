#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

/// One entry of a cloud folder listing, as the service states it. The
/// identifier is the service's opaque text; `mimeType` of a folder is the
/// client's folder marker. `size` is the file's size in bytes where the
/// listing gives it, else UnknownSize.
struct FileData
{
    static constexpr qint64 UnknownSize = -1;

    QString kind;
    QString id;
    QString name;
    QString mimeType;
    qint64 size = UnknownSize;
};

Q_DECLARE_METATYPE(FileData)
