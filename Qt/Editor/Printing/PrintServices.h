#pragma once

#include "Editor/Printing/PrintingApi.h"
#include "export/helper/PDFExportHelper.h"
#include "records/Document.h"

#include <functional>
#include <memory>
#include <string>

#include <QString>
#include <QtGlobal>

class PrintDialogRunner;
class QPrinter;

/// What the editor's printing uses besides its own state, wired once: the process's pieces by
/// fromProcess(), tests' fakes otherwise. A value; GUI thread (a print job copies what its
/// threads need when it is made).
struct PrintServices
{
    /// Starts exporting the document to `targetPath` and returns; `done` is called once, on any
    /// thread (possibly before the call returns), with (exported, a text for the log).
    using Export = std::function<void(const CQ::Document::ID& id, const std::string& targetPath,
                                      const CQ::PDFExportHelper::Callback& done)>;
    /// Tests only: called on the print thread with the 1-based page number after the number was
    /// posted and before the page is drawn.
    using PageHook = std::function<void(int pageNumber)>;

    Export exportDocument;
    /// Empty: the printing module's system print dialog, made at the first print.
    std::shared_ptr<PrintDialogRunner> dialog;
    /// The folder under which the controller makes its private print folder.
    QString folder;
    /// Makes the printer at the first print; it is reused by every later one and deleted through
    /// the printing module (the caller owns what this returns). Empty: the printing module's
    /// default printer.
    std::function<QPrinter*()> makePrinter;
    /// The module every print goes through, opened at the first print (tests name a missing one).
    CQ::SharedModule::Module module = PrintingModule::Module;
    /// The largest band image (see PrintPlan::bands).
    qint64 bandBytes = 0;
    PageHook pageHook;

    /// The process's export facility, the work folder's "plain/print", 64 MiB bands, no hook;
    /// the dialog and the printer the printing module's (the system print dialog, the system's
    /// default printer in QPrinter::PrinterResolution).
    [[nodiscard]] static PrintServices fromProcess();
    /// An Export through `helper` (held): whole document, no highlight.
    [[nodiscard]] static Export exportThrough(std::shared_ptr<CQ::PDFExportHelper> helper);
};
