#pragma once

#include "foundation/SharedModule.h"

#include <cstdint>
#include <memory>

#include <QList>
#include <QPageLayout>
#include <QRectF>
#include <QString>

class PrintDialogRunner;
class QPaintDevice;
class QPrinter;

/// The printing module (libcq_printing.so, built from Editor/Printing/module/): the one place of
/// the program that links Qt PrintSupport, opened by the editor at its first print. Everything
/// that makes, asks, drives or deletes a QPrinter goes through its table; the shell itself knows
/// the class by name only, passes printers on and paints on them as paint devices.
namespace PrintingModule {

/// The module; its version changes whenever Api does.
constexpr CQ::SharedModule::Module Module{"libcq_printing.so", "cq_printing_api", 3};

/// What a print reads from the printer once the dialog was accepted.
struct Sheet
{
    /// The dialog's 1-based range; 0 where the user chose none.
    int fromPage = 0;
    int toPage = 0;
    /// The printable area in device pixels, at the resolution the print runs at.
    QRectF printable;
    /// The file the print writes; empty when it goes to a printer.
    QString outputFile;
    /// For a file, what its writer takes from the printer: the paper and margins (none when the
    /// printer prints on the full page), the resolution the print runs at and the title.
    QPageLayout pageLayout;
    int resolution = 0;
    QString title;
};

/// Picks the resolution to print at from the printer's current one, whether it writes a file and
/// the resolutions it supports (PrintPlan::resolution).
using ChooseResolution = int (*)(int current, bool toFile, const QList<int>& supported);

struct Api
{
    std::uint32_t version;
    /// The system's default printer at its printer resolution; the caller owns it.
    QPrinter* (*makeDefaultPrinter)();
    /// Deletes a printer, whoever made it.
    void (*destroyPrinter)(QPrinter* printer);
    /// The printer as the paint device a QPainter begins on.
    QPaintDevice* (*paintDevice)(QPrinter& printer);
    /// The system print dialog (see PrintDialogRunner); the caller owns it. GUI thread.
    PrintDialogRunner* (*makeDialog)();
    /// Sets the printer to the resolution `choose` picks, then reads the sheet. GUI thread.
    Sheet (*prepare)(QPrinter& printer, ChooseResolution choose);
    /// Starts the next sheet; false when the printer refuses (aborted or failed).
    bool (*newPage)(QPrinter& printer);
    /// Whether the print was aborted on the printer's side.
    bool (*aborted)(const QPrinter& printer);
};

/// Deletes a printer through the module's table (see Api::destroyPrinter).
struct PrinterDeleter
{
    void (*destroy)(QPrinter* printer) = nullptr;

    void operator()(QPrinter* printer) const
    {
        if (destroy && printer)
            destroy(printer);
    }
};
using PrinterHandle = std::unique_ptr<QPrinter, PrinterDeleter>;

} // namespace PrintingModule
