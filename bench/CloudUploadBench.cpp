// A cloud upload as the GUI thread lives it: a 50-page draft of large pages of noise (compression
// barely shrinks them) is exported and uploaded through the cloud dialog's controller into a folder of
// each of the three services' loopback peers, a new folder each round, over the application signed in
// against the development server in process, while a 1 ms timer ticks on the GUI thread. Per service,
// over the rounds: the export's time (from the upload call to the export's answer handled on the GUI
// thread) and the sending's (from there to the upload's success), medians; the longest gap between the
// timer's ticks during each, medians; and the longest gap of any round. Then the longest gap of the idle
// loop for a second, the timer's own jitter. No target: read the gaps against one frame (16 ms at 60 Hz).
//
// Run it from a build without sanitizers.
//
// Usage: CloudUploadBench [rounds, default 5]

#include "BenchGui.h"
#include "BenchSupport.h"
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "RemoteRigs.h"
#include "documents/DocumentManager.h"
#include "export/helper/PDFExportHelper.h"
#include "support/ExportSources.h"
#include "support/TestPdf.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryDir>

namespace {

using CQ::Bench::GapMeter;
using CQ::Bench::median;
using CQ::Bench::runUntil;
using CQ::Test::ThreeServices;

constexpr int kPages = 50;
constexpr std::size_t kNoiseBytes = 200 * 1024;
constexpr int kWaitMs = 120000;

// The folder of round `round` (from 0): each round uploads the same unnamed draft, and a folder
// refuses a second file of a name it already holds, so every round has a folder of its own.
std::string folderId(int round)
{
    return "bench-upload-" + std::to_string(round + 1);
}

// One round's figures, in ms.
struct Round
{
    double exportMs = 0;
    double sendMs = 0;
    double exportGapMs = 0;
    double sendGapMs = 0;
    qint64 exportBytes = 0;
};

// A new document of the PDF at `path`; throws when it was not made.
CQ::Document::ID createDocument(const QString& path, std::uint32_t pages)
{
    CQ::Document::ID id;
    if (CQ::DocumentManager::getInstance()->createDocument(CQ::PDF{path.toStdString(), {}}, pages, {}, id) !=
        CQ::Result::Ok)
        throw std::runtime_error("the draft was not made");
    return id;
}

// The controller on `service`, authorised through the fake browser, showing
// its root folder; throws when it is not shown in time.
void openService(AddDocumentsFromRemoteStoragesController& controller, CloudService service)
{
    CQ::Test::OutcomeSpies spies(controller);
    controller.setController(ThreeServices::controllerIndex(service));
    controller.authoriseIfNotAndLoadRootFolderContent();
    runUntil([&] { return spies.ended.count() == 1 && controller.displayedFolder(); }, "the root listing",
             kWaitMs);
    if (!spies.failures().isEmpty())
        throw std::runtime_error("the root listing failed: " + spies.failures().join(", ").toStdString());
}

// The controller showing the folder `id`, a folder of the root, reached through the root as the
// user goes from one folder to its neighbour; throws when it is not shown in time.
void openFolder(AddDocumentsFromRemoteStoragesController& controller, const std::string& id)
{
    if (!controller.displayedFolder()->ancestors().isEmpty())
        controller.loadDocumentsListForFolderWithID(controller.displayedFolder()->ancestors().front()->id());
    CQ::Test::OutcomeSpies spies(controller);
    const QString folder = QString::fromStdString(id);
    controller.loadDocumentsListForFolderWithID(folder);
    runUntil(
        [&] {
            return spies.ended.count() == 1 && controller.displayedFolder() &&
                   controller.displayedFolder()->id() == folder;
        },
        "the folder's listing", kWaitMs);
    if (!spies.failures().isEmpty())
        throw std::runtime_error("the folder's listing failed: " + spies.failures().join(", ").toStdString());
}

// One upload of the document, timed, with the GUI thread's gaps.
Round upload(AddDocumentsFromRemoteStoragesController& controller, QObject& context)
{
    CQ::Test::OutcomeSpies spies(controller);
    GapMeter gaps;
    QElapsedTimer clock;
    Round round;
    bool exported = false;
    // The application's exporter, its end marked on the GUI thread before the controller hears of it.
    controller.setExporter([&](const CQ::Document::ID& document, const std::string& target,
                               AddDocumentsFromRemoteStoragesController::ExportDone done) {
        static const bool noHighlight = false;
        CQ::PDFExportHelper::getInstance()->exportDocument(
            document, target,
            [&, done](bool ok, const std::string& path) {
                const qint64 bytes = QFileInfo(QString::fromStdString(path)).size();
                QMetaObject::invokeMethod(
                    &context,
                    [&, bytes] {
                        round.exportMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                        round.exportGapMs = gaps.split();
                        round.exportBytes = bytes;
                        exported = true;
                    },
                    Qt::QueuedConnection);
                done(ok, path);
            },
            0, 0, noHighlight);
    });
    gaps.start();
    clock.start();
    controller.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
    runUntil([&] { return spies.ended.count() > 0; }, "the upload", kWaitMs);
    const double totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    round.sendGapMs = gaps.stop();
    controller.setExporter({});
    if (!spies.failures().isEmpty() || spies.uploaded.count() != 1 || !exported)
        throw std::runtime_error("the upload failed: " + spies.failures().join(", ").toStdString());
    round.sendMs = totalMs - round.exportMs;
    // The exported file goes after the upload's callback.
    runUntil([] { return CQ::Test::filesLeft().isEmpty(); }, "the exported file's removal", kWaitMs);
    return round;
}

int run(int rounds)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("no temporary folder");
    ThreeServices services;
    CQ::Test::SignedInApp signedIn;
    const QString error =
        services.startApp(signedIn, folder.path(), kWaitMs, CQ::Test::SignedInApp::Ready::SignedIn);
    if (!error.isEmpty())
        throw std::runtime_error("the application did not start: " + error.toStdString());
    const std::vector<CloudService> all{CloudService::GoogleDrive, CloudService::OneDrive, CloudService::Box};
    for (const CloudService service : all) {
        for (int i = 0; i < rounds; ++i)
            services.addFolder(service, ThreeServices::rootId(service), folderId(i),
                               "Bench " + std::to_string(i + 1));
    }

    const QString path = QDir(folder.path()).filePath(QStringLiteral("long.pdf"));
    qint64 sourceBytes = 0;
    {
        const std::vector<CQ::Test::TestPdfPage> pages(kPages, CQ::Test::noisyExportSourcePage(kNoiseBytes));
        const std::string pdf = CQ::Test::buildTestPdf(pages);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(pdf.data(), qint64(pdf.size())) != qint64(pdf.size()))
            throw std::runtime_error("the draft's PDF was not written");
        sourceBytes = qint64(pdf.size());
    }
    const CQ::Document::ID id = createDocument(path, kPages);

    std::printf("Cloud upload of a %d-page draft (%.1f MB source), %d rounds a service; GUI thread's "
                "1 ms timer\n",
                kPages, static_cast<double>(sourceBytes) / 1e6, rounds);
    std::printf("\n");
    qint64 exportBytes = 0;
    std::printf("%-14s %10s %10s %14s %14s %14s\n", "service", "export ms", "send ms", "gap export ms",
                "gap send ms", "gap worst ms");
    for (const CloudService service : all) {
        QObject context;
        AddDocumentsFromRemoteStoragesController controller;
        controller.setSelectionSource([id] { return std::vector<CQ::Document::ID>{id}; });
        openService(controller, service);
        std::vector<double> exports, sends, exportGaps, sendGaps;
        double worst = 0;
        for (int i = 0; i < rounds; ++i) {
            openFolder(controller, folderId(i));
            const Round round = upload(controller, context);
            exportBytes = round.exportBytes;
            exports.push_back(round.exportMs);
            sends.push_back(round.sendMs);
            exportGaps.push_back(round.exportGapMs);
            sendGaps.push_back(round.sendGapMs);
            worst = std::max({worst, round.exportGapMs, round.sendGapMs});
        }
        std::printf("%-14s %10.1f %10.1f %14.2f %14.2f %14.2f\n", qPrintable(controller.getControllerName()),
                    median(exports), median(sends), median(exportGaps), median(sendGaps), worst);
    }
    std::printf("(the exported file: %.1f MB)\n", static_cast<double>(exportBytes) / 1e6);
    // After the uploads: the application has settled since its sign-in.
    std::printf("idle loop for 1 s afterwards: longest gap %.2f ms\n", CQ::Bench::idleGap(1000));
    signedIn.stop();
    ThreeServices::resetClients();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: CloudUploadBench [rounds, default 5]\n");
        return 2;
    }
    CQ::Test::ShellTestEnvironment environment;
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::prepareApplication();
    return CQ::Bench::runReporting([&] { return run(rounds); });
}
