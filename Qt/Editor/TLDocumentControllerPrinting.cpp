// The document controller's printing: one print job at a time, its dialog and its properties.
#include "Editor/Printing/PrintDialogRunner.h"
#include "Editor/Printing/PrintJob.h"
#include "Editor/Printing/PrintServices.h"
#include "Editor/Printing/PrintingApi.h"
#include "Editor/TLDocumentController.h"
#include "Services/PrivateFiles.h"
#include "Services/TLSettings.h"

#include <string>

#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QtDebug>

// Prints the bound document one job at a time. A click opens the printing module, creates a
// numbered job that starts exporting at once, and shows the dialog meanwhile; the answer then
// starts or cancels the printing. The dialog's answer and the job's finished signal arrive
// separately, each with its job number, and are dropped when m_printJob is no longer that job. The
// services set here supply the module, the dialog, the printer factory and the base folder, and
// the printer and the temporary folder are kept from one print to the next.
void TLDocumentController::setPrintServices(PrintServices services)
{
    *m_printServices = std::move(services);
}

void TLDocumentController::stopPrinting()
{
    // Read before the job is destroyed, since the warning is meant only for a print that was
    // really under way, not for an export still waiting for the dialog.
    const bool running = m_printJob && m_printJob->hasStarted() && m_isDocumentPrinting;
    // The job's destructor aborts and joins: at most the page being drawn. A file it was printing
    // to is not left behind.
    m_printJob.reset();
    if (running)
        qWarning().noquote() << "[FILE]Printing of" << printedName() << "was stopped: the editor was closed";
    // A destroyed job can no longer report its end, so the property is reset here.
    setIsDocumentPrinting(false);
}

// The name as messages and the log show it, on one line and in quotation marks; documentFileName
// makes the form used in paths.
QString TLDocumentController::printedName() const
{
    const auto bound = document();
    return QStringLiteral("\u201C") +
           TLSettings::singleLine(bound ? QString::fromStdString(bound->getName()) : QString()) +
           QStringLiteral("\u201D");
}

// Empty until nextExportPath has made the folder; asking for it does not create it.
QString TLDocumentController::printFolder() const
{
    return m_printFolder && m_printFolder->isValid() ? m_printFolder->path() : QString();
}

void TLDocumentController::onPrintClicked()
{
    qDebug() << "onPrintClicked";
    if (m_boundId.isZero()) {
        qDebug() << "onPrintClicked: no document";
        return;
    }
    // A second click while the dialog is open would replace the job that the dialog's answer is
    // meant for.
    if (m_printDialogOpen) {
        qDebug() << "onPrintClicked: the print dialog is up";
        return;
    }
    // Printing comes through its module, opened at the first print.
    std::string failure;
    const PrintingModule::Api* const printing =
        CQ::SharedModule::table<PrintingModule::Api>(m_printServices->module, &failure);
    if (!printing) {
        qWarning().noquote() << "onPrintClicked: printing is unavailable:" << QString::fromStdString(failure);
        emit printFailed(tr("The document cannot be printed: the program's printing part (%1) could not be "
                            "loaded.")
                             .arg(QString::fromUtf8(m_printServices->module.file)));
        return;
    }
    // Made at the first print and reused for later ones.
    if (!m_printServices->dialog)
        m_printServices->dialog.reset(printing->makeDialog());
    if (m_printJob) {
        // A running print is waited for, not aborted (the window offers no print while one runs).
        // Its posted finished() goes with it, so the property is reset here.
        m_printJob->join();
        m_printJob.reset();
        setIsDocumentPrinting(false);
    }
    setCurrentPrintingPageNumber(0);

    // The first job gets number 1. Both callbacks below capture the number by value, so a late one
    // can be told from those of the current job.
    const std::uint64_t number = ++m_printJobCount;
    m_printJob = std::make_unique<PrintJob>(PrintJob::Request{number, m_boundId, nextExportPath()},
                                            printer(*printing), *printing, *m_printServices);
    // Both connections are made before startExport, so that no early signal is missed.
    connect(m_printJob.get(), &PrintJob::pageStarted, this,
            &TLDocumentController::setCurrentPrintingPageNumber);
    connect(m_printJob.get(), &PrintJob::finished, this, [this, number] { onPrintJobFinished(number); });
    m_printJob->startExport();

    // Without a dialog nobody can accept, so the job is cancelled the same way as when the user
    // declines.
    if (!m_printServices->dialog) {
        qWarning() << "onPrintClicked: no print dialog";
        onPrintDialogDone(number, false);
        return;
    }
    // Set before open(), because the callback clears it: if the answer came during the call,
    // setting it afterwards would leave it true and block every later print.
    m_printDialogOpen = true;
    // A print to a file proposes the document's name where the user's files are.
    const QString proposed =
        TLSettings::uniqueFilePath(TLSettings::startFolder(), documentFileName(), QStringLiteral("pdf"));
    // The guarded pointer turns the answer into nothing when the controller is destroyed while the
    // dialog is up.
    m_printServices->dialog->open(printer(*printing), proposed,
                                  [self = QPointer<TLDocumentController>(this), number](bool accepted) {
                                      if (self)
                                          self->onPrintDialogDone(number, accepted);
                                  });
}

// Only asks the job to abort. The job stays in place, and onPrintJobFinished resets the property
// and reports the outcome.
void TLDocumentController::onPrintAbortClicked()
{
    qDebug() << "set _isPrintAborted= true";
    if (m_printJob)
        m_printJob->abort();
}

// Creates the printer on first use and then returns the same object, so the dialog and the job
// work on one printer. The factory from the services comes first; if there is none or it returns
// null, the module's default is used. Either is released through the module's destroyPrinter.
QPrinter& TLDocumentController::printer(const PrintingModule::Api& printing)
{
    if (!m_printer && m_printServices->makePrinter)
        m_printer = PrintingModule::PrinterHandle(m_printServices->makePrinter(), {printing.destroyPrinter});
    if (!m_printer)
        m_printer = PrintingModule::PrinterHandle(printing.makeDefaultPrinter(), {printing.destroyPrinter});
    return *m_printer;
}

// Gives each export its own file name in a temporary folder, or an empty path when the folder
// cannot be made.
QString TLDocumentController::nextExportPath()
{
    // Log-in and log-out empty the folder above: the private folder is made again when gone.
    if (m_printFolder && !(m_printFolder->isValid() && QFileInfo(m_printFolder->path()).isDir()))
        m_printFolder.reset();
    if (!m_printFolder) {
        const QString base = m_printServices->folder;
        if (base.isEmpty() || !Shell::PrivateFiles::makeFolder(base)) {
            qWarning() << "Directory for file is not ready:" << base;
            return {};
        }
        // QTemporaryDir replaces the XXXXXX with random characters and removes the folder when
        // destroyed. It becomes m_printFolder only once it is known to be valid.
        auto folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/editor-XXXXXX"));
        if (!folder->isValid()) {
            qWarning() << "Directory for file is not ready:" << folder->errorString();
            return {};
        }
        m_printFolder = std::move(folder);
    }
    return TLSettings::uniqueFilePath(m_printFolder->path(), documentFileName(), QStringLiteral("pdf"));
}

QString TLDocumentController::documentFileName() const
{
    const auto bound = document();
    return TLSettings::safeFileName(bound ? QString::fromStdString(bound->getName()) : QString(),
                                    QStringLiteral("document"));
}

void TLDocumentController::onPrintDialogDone(std::uint64_t jobNumber, bool accepted)
{
    // Cleared before the number check, as the dialog is closed even when its job has been dropped,
    // for example by stopPrinting.
    m_printDialogOpen = false;
    if (!m_printJob || m_printJob->number() != jobNumber)
        return;
    if (accepted) {
        qDebug() << "Accepted";
        // Set before the printing starts, so that the reset in onPrintJobFinished comes after it
        // and has the last word.
        setIsDocumentPrinting(true);
        m_printJob->startPrinting();
    } else {
        qDebug() << "Cancel printing";
        m_printJob->cancel();
        setIsDocumentPrinting(false);
    }
}

void TLDocumentController::onPrintJobFinished(std::uint64_t jobNumber)
{
    // A finished signal still queued from a replaced job must not join or report the current one.
    if (!m_printJob || m_printJob->number() != jobNumber)
        return;
    // finished() is the thread's last act: the join returns at once.
    m_printJob->join();
    setIsDocumentPrinting(false);
    // Said as an export's end is: what was printed and where, or why not.
    if (!m_printJob->hasStarted())
        return;
    const QString name = printedName();
    switch (m_printJob->outcome()) {
    case PrintJob::Outcome::Printed:
        // An empty output file means that the pages went to a printer rather than to a file. A
        // stopped print is also reported through printFinished; printFailed is kept for errors.
        emit printFinished(m_printJob->outputFile().isEmpty()
                               ? tr("%1 was sent to the printer.").arg(name)
                               : tr("%1 was printed to %2.").arg(name, m_printJob->outputFile()));
        break;
    case PrintJob::Outcome::Stopped:
        emit printFinished(tr("Printing of %1 was stopped.").arg(name));
        break;
    case PrintJob::Outcome::Failed:
        qWarning().noquote() << "[FILE]A print failed:" << m_printJob->failure();
        emit printFailed(tr("%1 could not be printed: %2.").arg(name, m_printJob->failure()));
        break;
    }
}

void TLDocumentController::setIsDocumentPrinting(bool isDocumentPrinting)
{
    if (m_isDocumentPrinting == isDocumentPrinting)
        return;
    m_isDocumentPrinting = isDocumentPrinting;
    emit isDocumentPrintingChanged(isDocumentPrinting);
}

void TLDocumentController::setCurrentPrintingPageNumber(int currentPrintingPageNumber)
{
    if (m_currentPrintingPageNumber == currentPrintingPageNumber)
        return;
    m_currentPrintingPageNumber = currentPrintingPageNumber;
    emit currentPrintingPageNumberChanged(currentPrintingPageNumber);
}
