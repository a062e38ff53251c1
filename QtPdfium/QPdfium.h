#pragma once

#include "QPdfiumPage.h"

#include <memory>
#include <vector>

#include <QMutex>
#include <QString>

class QPdfDocument;
class QPdfiumPageHolder;

/// One PDF file opened for page sizes and page images, over QtPdf's
/// QPdfDocument. Every user (render worker, print job, preview provider,
/// creation tasks) makes its own; the wrapper takes no process-wide lock
/// (QtPdf serialises its engine itself) and makes no engine call of its
/// own: QtPdf starts and stops the engine with its documents.
///
/// Opening: loadFile() makes a new QPdfDocument, gives it the password and
/// loads the file synchronously. It always starts from scratch: the page
/// cache is emptied and the previous document released first, even when the
/// new open fails, and pageCount() is 0 until an open succeeds. Any QtPdf
/// failure without a status of its own gives Success with no document open,
/// so callers test isValid() after a 0. The password is never logged.
///
/// Pages: page() hands out handles; the cache keeps only weak references,
/// so a page's holder lives exactly as long as a handle refers to it. A
/// holder refers weakly to the document and keeps the page size read at
/// lookup: after a reopen an old handle still answers its size and renders
/// an empty image.
///
/// Threads: page(), loadFile(), isValid() and pageCount() take the mutex and
/// may be called from any thread. One QPdfium and its pages render on one
/// thread at a time (or under the user's own lock). Opening a file may take
/// seconds (a damaged file is rebuilt by scanning it whole), so the window
/// must never wait for it: loadFile() on the application's GUI thread logs a
/// warning and is counted (guiThreadOpens(), read by tests).
class QPdfium
{
public:
    enum Status
    {
        NotLoaded = -1,    ///< no open attempted yet
        Success = 0,       ///< opened, or an unnamed QtPdf failure (then !isValid())
        FileError = 1,     ///< the file exists but could not be read
        FormatError = 2,   ///< not a PDF, or damaged
        PasswordError = 3, ///< password missing or wrong
        SecurityError = 4, ///< unsupported security handler
        FileNotFound = 5,  ///< nothing at the path; QtPdf was not called
    };

    QPdfium();
    virtual ~QPdfium();
    QPdfium(const QPdfium&) = delete;
    QPdfium& operator=(const QPdfium&) = delete;

    /// Opens `fileName` with `password` (empty: none); returns a Status.
    [[nodiscard]] int loadFile(const QString& fileName, const QString& password);
    /// A document is open.
    [[nodiscard]] bool isValid() const;
    /// The open document's page count; 0 when none is open.
    [[nodiscard]] int pageCount() const;
    /// The result of the last loadFile(); NotLoaded before the first.
    [[nodiscard]] int status() const;
    /// The path given to the last loadFile().
    [[nodiscard]] QString fileName() const;
    /// A handle of page `index` (the caller owns it). Outside
    /// [0, pageCount()) or with no document: a handle without a page (size
    /// -1, empty image). Two handles of one page share its holder.
    [[nodiscard]] std::unique_ptr<QPdfiumPage> page(int index);

    /// How many loadFile() calls ran on the application's GUI thread since
    /// the process started.
    [[nodiscard]] static int guiThreadOpens();

private:
    mutable QMutex m_mutex;
    std::shared_ptr<QPdfDocument> m_document;
    std::vector<std::weak_ptr<QPdfiumPageHolder>> m_pages;
    QString m_fileName;
    int m_pageCount = 0;
    int m_status = NotLoaded;
};
