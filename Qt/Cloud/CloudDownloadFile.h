#pragma once

#include "foundation/FileDescriptor.h"

#include <QByteArray>
#include <QString>

/// A download's file: the bytes go to a 0600 temporary file beside the
/// target (mkstemp, never through a link), which commit() renames onto the
/// target once the whole reply was written. Whatever fails, the temporary
/// is removed and the target is left as it was. A limit, when given, is
/// the most bytes the file may take: a write that would pass it writes
/// nothing and fails, overLimit() then true. GUI thread, one owner.
class CloudDownloadFile
{
public:
    /// No limit: -1.
    explicit CloudDownloadFile(QString target, qint64 limit = -1);
    /// Removes the temporary unless committed.
    ~CloudDownloadFile();
    CloudDownloadFile(const CloudDownloadFile&) = delete;
    CloudDownloadFile& operator=(const CloudDownloadFile&) = delete;

    /// Creates the temporary; false (nothing left behind) when it cannot.
    [[nodiscard]] bool open();
    /// Empties the temporary for a repeated request.
    [[nodiscard]] bool restart();
    [[nodiscard]] bool write(const QByteArray& bytes);
    /// A write failed because the bytes would have passed the limit.
    [[nodiscard]] bool overLimit() const { return m_overLimit; }
    /// Flushes, closes (checked) and renames onto the target; false: the
    /// temporary is gone and the target untouched.
    [[nodiscard]] bool commit();
    /// Removes the temporary.
    void discard();

    [[nodiscard]] const QString& target() const { return m_target; }
    /// Empty before open() and after commit() or discard().
    [[nodiscard]] const QString& temporaryPath() const { return m_temporary; }

private:
    QString m_target;
    QString m_temporary;
    CQ::FileDescriptor m_file;
    qint64 m_limit = -1;
    qint64 m_written = 0;
    bool m_overLimit = false;
};
