#pragma once

#include "Editor/Printing/PrintServices.h"
#include "Editor/Printing/PrintingApi.h"
#include "Services/CriticalWork.h"
#include "records/Document.h"

#include <cstdint>
#include <memory>
#include <thread>

#include <QObject>
#include <QRectF>
#include <QString>

class QPrinter;

/// One print of the editor's document: the export of the document into a file and, once the
/// user accepted the dialog, the print thread that paints the exported pages onto the printer.
///
/// Export handshake: the job's state (its number, the done flag, the export's result, the
/// cancelled flag) lives in an object shared with the export's callback and guarded by its own
/// mutex. The callback holds only that object, never the job or the controller. A cancelled
/// job (rejected, aborted or destroyed) ignores a late callback, which then wakes nobody. The
/// mutex is never held across the export call, while drawing or while posting. An empty export
/// path (no folder) or an export that fails ends the job, as the print thread then has nothing to
/// wait for.
///
/// The printer is asked and driven through the printing module's table (`printing`); the job
/// itself only paints on it.
///
/// Print thread: waits for the export (or an abort), opens the exported file with the empty
/// password (the export always writes one), prints the dialog's page range at the scale of the
/// first printed page, each page in bands of at most the services' band limit, checking for
/// an abort before every page. It only uses the printer, which nobody else touches meanwhile.
/// A print to a file does not paint on the printer: it writes the file itself (PrintFile) with
/// the printer's paper, margins and resolution, and is printed only when the file took every
/// byte; a stopped or failed one leaves no file. A page that cannot be drawn fails the print.
///
/// Signals are posted from the print thread to this object and delivered on the GUI thread;
/// finished() is the thread's last act, so join() after it returns at once. The destructor
/// aborts and joins: it waits for at most the page being drawn.
///
/// Threads: GUI thread, except abort() (any thread).
class PrintJob final : public QObject
{
    Q_OBJECT

public:
    /// How the print thread ended; known once finished() is delivered.
    enum class Outcome
    {
        /// Every page of the range went to the printer, or the file holds them all.
        Printed,
        /// abort() (the user's stop) ended it; a file it was printing to is not left.
        Stopped,
        /// Nothing or not every page could be printed; failure() says why.
        Failed,
    };

    struct Request
    {
        std::uint64_t number = 0;
        CQ::Document::ID documentId;
        /// Where the export writes; empty when no folder was usable.
        QString exportPath;
    };

    /// `printer` is borrowed and must outlive the job; `printing` is the loaded module's table.
    PrintJob(Request request, QPrinter& printer, const PrintingModule::Api& printing,
             const PrintServices& services, QObject* parent = nullptr);
    /// abort(), then join().
    ~PrintJob() override;
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    [[nodiscard]] std::uint64_t number() const noexcept { return m_request.number; }
    [[nodiscard]] const QString& exportPath() const noexcept { return m_request.exportPath; }

    /// Starts the export and returns; nothing without a path or a document.
    void startExport();
    /// The dialog was accepted: raises the printer's resolution where it is coarse
    /// (PrintPlan::resolution), reads the range and the printable area from the printer, then
    /// starts the print thread. Once.
    void startPrinting();
    /// The dialog was rejected: the job ends without a thread; its export goes on.
    void cancel();
    /// Stops before the next page and ends a wait for the export. Any thread.
    void abort();
    /// Waits for the print thread; nothing when none was started or it was joined.
    void join();
    /// The print thread was started.
    [[nodiscard]] bool hasStarted() const noexcept { return m_started; }
    /// Once finished() is delivered: how the print ended and, when it failed, why (a phrase for
    /// the user: "the printer did not start").
    [[nodiscard]] Outcome outcome() const noexcept { return m_outcome; }
    [[nodiscard]] const QString& failure() const noexcept { return m_failure; }
    /// The file the print writes, from the dialog's answer; empty for a printer.
    [[nodiscard]] const QString& outputFile() const noexcept { return m_outputFile; }

signals:
    /// The 1-based number of the page about to be drawn.
    void pageStarted(int pageNumber);
    /// The print thread ended (printed, aborted or failed).
    void finished();

private:
    struct Handshake;
    /// The print thread's body, with the sheet read on the GUI thread before it started.
    void run(PrintingModule::Sheet layout);
    /// Prints the pages; the outcome, with the failure's reason in `failure`.
    Outcome print(const PrintingModule::Sheet& layout, QString& failure);
    void postPageStarted(int pageNumber);
    void postFinished(Outcome outcome, const QString& failure);

    const Request m_request;
    QPrinter& m_printer;
    const PrintingModule::Api& m_printing;
    const PrintServices::Export m_export;
    const PrintServices::PageHook m_pageHook;
    const qint64 m_bandBytes;
    const std::shared_ptr<Handshake> m_handshake;
    std::thread m_thread;
    bool m_started = false;
    // Written on the GUI thread (startPrinting(), the posted end).
    Outcome m_outcome = Outcome::Failed;
    QString m_failure;
    QString m_outputFile;
    /// From startPrinting() until finished() is delivered: closing would
    /// lose the print.
    Shell::CriticalWork::Ticket m_work;
};
