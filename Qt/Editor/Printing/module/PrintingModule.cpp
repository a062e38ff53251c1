// The printing module: Qt PrintSupport, for the editor's prints. The editor opens it at its first
// print and calls it through the table returned here.
#include "Editor/Printing/PrintingApi.h"
#include "Editor/Printing/QtPrintDialogRunner.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <QtDebug>

namespace {

QPrinter* makeDefaultPrinter()
{
    return new QPrinter(QPrinterInfo::defaultPrinter(), QPrinter::PrinterResolution);
}

void destroyPrinter(QPrinter* printer)
{
    delete printer;
}

QPaintDevice* paintDevice(QPrinter& printer)
{
    return &printer;
}

PrintDialogRunner* makeDialog()
{
    return new QtPrintDialogRunner();
}

PrintingModule::Sheet prepare(QPrinter& printer, PrintingModule::ChooseResolution choose)
{
    // Pages are printed as images: at the printer's own coarse default (72 dpi for a file or a
    // CUPS queue) they come out blurred, so the resolution is raised before the sheet is read.
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    const int dpi = choose(printer.resolution(), toFile,
                           toFile ? QList<int>() : QPrinterInfo(printer).supportedResolutions());
    if (dpi != printer.resolution()) {
        qDebug() << "Print resolution" << printer.resolution() << "raised to" << dpi;
        printer.setResolution(dpi);
    }
    PrintingModule::Sheet sheet;
    sheet.fromPage = printer.fromPage();
    sheet.toPage = printer.toPage();
    sheet.printable = printer.pageRect(QPrinter::DevicePixel);
    if (toFile) {
        sheet.outputFile = printer.outputFileName();
        // The print writes the file itself, through a device whose failures it sees: the
        // printer's own PDF output does not tell that a write failed.
        sheet.pageLayout = printer.pageLayout();
        if (printer.fullPage()) {
            sheet.pageLayout.setMode(QPageLayout::FullPageMode);
            sheet.pageLayout.setMargins(QMarginsF());
        }
        sheet.resolution = printer.resolution();
        sheet.title = printer.docName();
    }
    return sheet;
}

bool newPage(QPrinter& printer)
{
    return printer.newPage();
}

bool aborted(const QPrinter& printer)
{
    return printer.printerState() == QPrinter::Aborted;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const PrintingModule::Api* cq_printing_api()
{
    static const PrintingModule::Api api{PrintingModule::Module.version,
                                         &makeDefaultPrinter,
                                         &destroyPrinter,
                                         &paintDevice,
                                         &makeDialog,
                                         &prepare,
                                         &newPage,
                                         &aborted};
    return &api;
}
