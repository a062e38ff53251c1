#include "Editor/Printing/PrintServices.h"

#include "Editor/Printing/PrintPlan.h"
#include "Services/PlainFolder.h"

#include <utility>

namespace {

// The export reads the highlight flag through a reference when it is called;
// a static keeps it valid however the facility treats it.
const bool NoHighlight = false;

} // namespace

PrintServices PrintServices::fromProcess()
{
    PrintServices services;
    services.exportDocument = exportThrough(CQ::PDFExportHelper::getInstance());
    services.folder = Shell::PlainFolder::subfolder(QStringLiteral("print"));
    services.bandBytes = PrintPlan::DefaultBandBytes;
    return services;
}

PrintServices::Export PrintServices::exportThrough(std::shared_ptr<CQ::PDFExportHelper> helper)
{
    return [helper = std::move(helper)](const CQ::Document::ID& id, const std::string& targetPath,
                                        const CQ::PDFExportHelper::Callback& done) {
        // The whole document: first and end page 0.
        helper->exportDocument(id, targetPath, done, 0, 0, NoHighlight);
    };
}
