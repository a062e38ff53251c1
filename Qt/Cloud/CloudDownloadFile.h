#pragma once

#include "foundation/FileDescriptor.h"

#include <QByteArray>
#include <QString>

/// A download's file: the bytes go to a 0600 temporary file beside the
/// target (mkstemp, never through a link), which commit() renames onto the
/// target once the whole reply was written. Whatever fails, the temporary
/// is removed and the target is left as it was. GUI thread, one owner.
class CloudDownloadFile
{
public:
    explicit CloudDownloadFile(QString target);
    /// Removes the temporary unless committed.
    ~CloudDownloadFile();
    CloudDownloadFile(const CloudDownloadFile&) = delete;
    CloudDownloadFile& operator=(const CloudDownloadFile&) = delete;

    /// Creates the temporary; false (nothing left behind) when it cannot.
    [[nodiscard]] bool open();
    /// Empties the temporary for a repeated request.
    [[nodiscard]] bool restart();
    [[nodiscard]] bool write(const QByteArray& bytes);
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
};
