#pragma once

#include "export/ExportApi.h"
#include "export/ExportField.h"
#include "export/ExportJob.h"
#include "export/FieldGeometry.h"
#include "export/FieldPainter.h"
#include "foundation/SharedModule.h"
#include "foundation/Shareton.h"
#include "records/Document.h"
#include "records/DocumentParticipantManagerData.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace CQ {

class FieldCanvas;

/// The PDF export's implementation singleton: the work folder and font
/// files (set once at start-up), the export counter, and the threads of the
/// asynchronous exports. The PDF work itself is PdfExporter's, on a job
/// that makeDocumentExportJob() copies out of the document first.
///
/// That work comes from the export module (ExportApi.h), opened at the
/// first call that needs it, so that qpdf and libharu are not loaded at the
/// program's start. When it cannot be opened (or is of another build), each
/// such call answers ExportStatus::Unavailable (an asynchronous export calls
/// back false) and writes nothing; the loader logs its reason once, and
/// moduleFailure() gives the words for the user.
///
/// Settings: setFontFiles()/setFontFile() replace the work folder and font
/// map under a mutex; each export takes a copy when it starts. The export
/// writes nothing into the work folder (fields are drawn in memory, the
/// only file is the temporary one beside the target).
///
/// Threads. Each asynchronous export (exportDocument by identifier,
/// exportAsync) runs on a thread of its own, kept here: a finished thread
/// is joined by the next start or by shutdown(); none is detached. The
/// callback runs once on that thread with (status == 0, target path); its
/// exceptions are caught. shutdown() refuses new exports (their callback
/// gets false at once, on the caller's thread), sets the stop flag, so
/// running exports end with Refused at their next page or field, and
/// joins every thread; later synchronous exports are Refused too. The
/// destructor calls it. The application calls shutdown() before the
/// document manager's, so no export thread asks the model for a document
/// after the model has stopped.
///
/// Callbacks must not call shutdown() nor release the last reference to
/// this object (they run on a thread that shutdown() would wait for). The
/// export counter is atomic; everything may be called from any thread.
///
/// Made by Shareton on first use (the facade takes it at start-up). Tests
/// make their own instances with std::make_shared, so each has its own
/// threads, counter and stop flag.
class PDFExportHelperImpl : public Shareton<PDFExportHelperImpl>
{
public:
    /// Called once per asynchronous export: (export returned 0, target path).
    using Callback = std::function<void(bool ok, const std::string& targetPath)>;
    /// The same with the status the export ended with (ExportStatus).
    using StatusCallback = std::function<void(int status, const std::string& targetPath)>;

    /// How long an export by identifier waits for the server events of its
    /// document that the sync pump holds back.
    static constexpr std::chrono::milliseconds ServerEventsBound{30'000};

    PDFExportHelperImpl();
    /// Then setFontFile(workFolder, fontFile).
    PDFExportHelperImpl(const std::string& workFolder, const std::string& fontFile);
    /// Then setFontFiles(workFolder, fontFiles).
    PDFExportHelperImpl(const std::string& workFolder, const FontFiles& fontFiles);
    /// The same over another module than ExportModule::Module (tests: one
    /// that is missing or of another build).
    PDFExportHelperImpl(const std::string& workFolder, const FontFiles& fontFiles,
                        const SharedModule::Module& module);
    /// shutdown().
    ~PDFExportHelperImpl() override;

    /// Starts exporting the document `id` on a new thread and returns: the
    /// thread asks DocumentManager::getDocument (a failure is status
    /// Refused), runs the synchronous export and calls `callback` (when not
    /// empty). `highlight` is read now. The thread first waits for server
    /// events of the document held back (exportDocumentWithStatus()).
    virtual void exportDocument(const Document::ID& id, const std::string& targetPath,
                                const Callback& callback, unsigned firstPage, unsigned endPage,
                                const bool& highlight);
    /// The same, calling back with the status. Before the document is read
    /// the thread waits (awaitServerEvents()) while the sync pump holds back
    /// server events of the document: a stop during the wait is Refused, the
    /// bound passed with events still held NotUpToDate (nothing written).
    void exportDocumentWithStatus(const Document::ID& id, const std::string& targetPath,
                                  const StatusCallback& callback, unsigned firstPage, unsigned endPage,
                                  bool highlight);
    /// Waits, on the calling thread, until the sync pump holds back no
    /// server event of document `id` (queued, parked during a pull or held
    /// behind this device's change), for at most `bound` and while the
    /// export is not shut down: Done once none is held back, Refused when
    /// shut down, NotUpToDate when the bound passed first.
    [[nodiscard]] int awaitServerEvents(const Document::ID& id, std::chrono::milliseconds bound) const;
    /// The words for the user of an export that ended with `status`, where
    /// the status says more than a failure: empty for the others.
    [[nodiscard]] static std::string statusReason(int status);
    /// Exports on the calling thread: Refused for an empty pointer or a
    /// document that is not a CQ::DocumentImpl and after shutdown();
    /// otherwise makeDocumentExportJob() with the next counter value, then
    /// PdfExporter::run with a copy of the font map. Only queries of the
    /// model are made, no task, so it may run on the document manager's
    /// worker (the preview export inside saveDocument).
    [[nodiscard]] virtual int exportDocument(const std::shared_ptr<Document>& document,
                                             const std::string& targetPath, unsigned firstPage,
                                             unsigned endPage, const bool& highlight);
    /// Runs a prepared job on a new thread the same way (its number set
    /// from the counter, the font map copied now) and calls `callback`.
    void exportAsync(const ExportJob& job, const Callback& callback);

    /// Replaces the work folder and the font map.
    void setFontFiles(const std::string& workFolder, const FontFiles& fontFiles);
    /// Sets the work folder and maps "Font1-Regular", "Font1-Bold",
    /// "Font1-Italic" and "Font1-BoldItalic" to the one file.
    void setFontFile(const std::string& workFolder, const std::string& fontFile);
    [[nodiscard]] std::string workFolder() const;
    [[nodiscard]] FontFiles fontFiles() const;
    /// The last number given to an export (0 before the first).
    [[nodiscard]] std::uint64_t exportCounter() const noexcept { return m_counter.load(); }

    /// Refuses new exports, stops the running ones and joins every thread.
    /// Returns once all are joined. Idempotent.
    void shutdown();
    /// shutdown() has begun.
    [[nodiscard]] bool isShutDown() const noexcept { return m_stop.load(); }

    /// Empty when the export module is loaded (it is opened now if it was
    /// not); else, for the user, that the program's PDF export part (the
    /// module's file named) could not be loaded.
    [[nodiscard]] std::string moduleFailure() const;

    // Operations no part of the system calls, kept with the others.

    /// pdfPageCount().
    [[nodiscard]] int getPageCount(const std::string& path, unsigned& pageCount, const std::string& password);
    /// copyPdfFile() with messages on stdout.
    [[nodiscard]] int copyPDF(const std::string& sourcePath, const std::string& targetPath);
    /// rotatePdfPages() on the document's PDF (getPdf, getPageCount), with
    /// the next counter value. Refused for a document that is not a
    /// CQ::DocumentImpl.
    [[nodiscard]] int rotatePages(const std::shared_ptr<Document>& document, const std::string& targetPath,
                                  unsigned degrees);

    /// FieldPainter::drawFieldHighlight with the field owner's colour
    /// (highlightColor) and a painter over a copy of the font map.
    [[nodiscard]] DrawResult drawFieldHighlight(FieldCanvas& canvas, const ExportField& field,
                                                const PageBox& cropBox, int rotation,
                                                const DocumentParticipantManagerData& participants) const;
    /// FieldPainter::drawField likewise.
    [[nodiscard]] DrawResult drawField(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                                       int rotation) const;

private:
    /// The export module's table, opened at the first call (its log then
    /// connected to the kernel's); null when it cannot be.
    [[nodiscard]] const ExportModule::Api* module() const;
    /// Starts `body` on a kept thread, first joining the finished ones.
    /// False, without a thread, after shutdown() or when none could start.
    [[nodiscard]] bool startThread(std::function<void()> body);
    /// The next export number.
    [[nodiscard]] std::uint64_t nextNumber() noexcept { return ++m_counter; }

    struct ExportThread
    {
        std::thread thread;
        /// Set by the thread, under m_threadsMutex, as its last step.
        bool finished = false;
    };

    const SharedModule::Module m_module = ExportModule::Module;
    mutable std::once_flag m_moduleOpened;
    mutable const ExportModule::Api* m_api = nullptr;

    mutable std::mutex m_settingsMutex;
    std::string m_workFolder;
    FontFiles m_fontFiles;

    std::atomic<std::uint64_t> m_counter{0};
    /// Set by shutdown(); read by every export at each page and field.
    std::atomic<bool> m_stop{false};

    /// Guards m_closed and m_threads; never held while joining, exporting
    /// or calling back.
    std::mutex m_threadsMutex;
    bool m_closed = false;
    /// A list, so each thread's entry stays where it is while others come
    /// and go.
    std::list<ExportThread> m_threads;
};

} // namespace CQ
