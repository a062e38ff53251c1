#pragma once

#include <QIODevice>
#include <QString>

/// The file a print to a file writes, as the device its PDF writer writes into. Every failed
/// write is kept (the writer itself ignores what its device reports), so a print that did not
/// reach the file whole is known before it is called printed.
///
/// A new file, or a regular file already there, is written under a hidden temporary name in the
/// same folder (a new file, mode 0600) and becomes the target only through commit(), renamed over
/// it once every byte was written, flushed and synced; until then the target is untouched and a
/// print that stopped or failed leaves nothing behind. A target that is no regular file (a device,
/// a pipe) cannot be renamed over: it is written directly, and commit() only flushes it.
///
/// The destructor removes a temporary file that was not committed. One thread.
class PrintFile final : public QIODevice
{
public:
    explicit PrintFile(QString target);
    ~PrintFile() override;
    PrintFile(const PrintFile&) = delete;
    PrintFile& operator=(const PrintFile&) = delete;

    /// Creates the temporary file (or the device) for writing. False, with failure(), when it cannot.
    [[nodiscard]] bool create();
    /// Writes what is buffered, checks that no write failed, syncs, closes and renames the
    /// temporary file onto the target, then syncs its folder. False, with failure() and nothing
    /// left behind, when any step fails; only when the folder's sync fails does the target already
    /// hold the whole print, which a power cut may still undo.
    [[nodiscard]] bool commit();
    /// A write, the creation or the commit failed.
    [[nodiscard]] bool failed() const noexcept { return m_error != 0; }
    /// For the user, once failed(): "the file <target> could not be written (<reason>)".
    [[nodiscard]] QString failure() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    /// Writes the buffer out; false (error kept) when the system refused.
    bool drain();
    /// Keeps the first error, closes and removes the temporary file; later writes are refused
    /// (the device stays open, as the writer goes on writing until its end).
    void fail(int error);
    void discard() noexcept;

    const QString m_target;
    QByteArray m_temporary; // encoded path; empty when the target is written directly
    QByteArray m_buffer;
    int m_fd = -1;
    int m_error = 0;
};
