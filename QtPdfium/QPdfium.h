#pragma once

#include "QPdfiumPage.h"
#include "foundation/SharedModule.h"

#include <memory>
#include <vector>

#include <QMutex>
#include <QString>

class QPdfDocument;
class QPdfiumPageHolder;
namespace QPdfiumModule {
struct Api;
}

/// One PDF file opened for page sizes and page images, over QtPdf's
/// QPdfDocument. QtPdf comes from the program's QtPdf module
/// (QPdfiumApi.h), opened by the first loadFile(), so that it is not loaded
/// at the program's start; without it (missing, or of another build) every
/// open answers ModuleMissing and the loader logs its reason once. Every user (render worker, print job,
/// preview provider, creation tasks) makes its own; the wrapper takes no process-wide lock (QtPdf serialises
/// its engine itself) and makes no engine call of its own: QtPdf starts and stops the engine with its
/// documents.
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
        ModuleMissing = 6, ///< QtPdf could not be loaded (the loader's reason is logged)
    };

    /// Over the program's QtPdf module; tests name another (one that is
    /// missing or of another build).
    explicit QPdfium(const CQ::SharedModule::Module& module = DefaultModule);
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

    /// The program's QtPdf module (QPdfiumModule::Module).
    static const CQ::SharedModule::Module DefaultModule;

private:
    mutable QMutex m_mutex;
    const CQ::SharedModule::Module m_module;
    /// Looked up by the first loadFile(); null when the module is missing.
    const QPdfiumModule::Api* m_api = nullptr;
    bool m_apiLooked = false;
    std::shared_ptr<QPdfDocument> m_document;
    std::vector<std::weak_ptr<QPdfiumPageHolder>> m_pages;
    QString m_fileName;
    int m_pageCount = 0;
    int m_status = NotLoaded;
};
