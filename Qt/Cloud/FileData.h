#pragma once

#include <QMetaType>
#include <QString>

/// One entry of a cloud folder listing, as the service states it. The
/// identifier is the service's opaque text; `mimeType` of a folder is the
/// client's folder marker.
struct FileData
{
    QString kind;
    QString id;
    QString name;
    QString mimeType;
};

Q_DECLARE_METATYPE(FileData)
