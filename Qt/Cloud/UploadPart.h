#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

/// One part of an upload sent in parts: its first and last byte in the
/// file, both included. Sizes and offsets are 64-bit. A value.
struct UploadPart
{
    qint64 first = 0;
    qint64 last = -1;

    [[nodiscard]] qint64 size() const { return last - first + 1; }
    [[nodiscard]] bool operator==(const UploadPart& other) const
    {
        return first == other.first && last == other.last;
    }
    [[nodiscard]] bool operator!=(const UploadPart& other) const { return !(*this == other); }
};

/// "bytes <first>-<last>/<total>", all decimal.
[[nodiscard]] QByteArray contentRange(const UploadPart& part, qint64 total);

/// The part's bytes of `file`: seeks to its first byte and reads size()
/// bytes; fewer when the file ends early, none when the seek fails.
[[nodiscard]] QByteArray readUploadPart(QIODevice& file, const UploadPart& part);
