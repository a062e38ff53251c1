/*
 * Runs PDF exports of documents, either on the caller's thread or on kept threads that answer
 * through a callback. An export by identifier waits for held-back server events, fetches the
 * document and then takes the synchronous path: copy the document into a job, number it, and hand
 * it to the export module with a copy of the fonts. The module is opened on first need and its
 * absence becomes a status. Running exports share one stop flag; shutdown() sets it, closes the
 * thread list to new starts and joins what is running.
 */
#include "export/helper/PDFExportHelperImpl.h"

#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "export/PdfExporter.h"
#include "export/helper/DocumentExportJob.h"
#include "foundation/Log.h"
#include "sync/ProtoEventer.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace CQ {

namespace {

// The font names the system uses, which setFontFile() maps to one file.
constexpr const char* FontNames[] = {"Font1-Regular", "Font1-Bold", "Font1-Italic", "Font1-BoldItalic"};

// Calls a non-empty callback once; what it throws stays here.
void callBack(const PDFExportHelperImpl::Callback& callback, bool ok, const std::string& targetPath) noexcept
{
    if (!callback)
        return;
    try {
        callback(ok, targetPath);
    } catch (...) {
        // A callback has nobody to report to; the export's result stands.
    }
}

void report(const char* reason)
{
    std::printf("PDF export: %s\n", reason);
}

// What a call that needs the module answers without it.
DrawResult unavailable()
{
    DrawResult result;
    result.outcome = DrawResult::Outcome::Failed;
    result.message = "the export module could not be loaded";
    return result;
}

} // namespace

PDFExportHelperImpl::PDFExportHelperImpl() = default;

PDFExportHelperImpl::PDFExportHelperImpl(const std::string& workFolder, const std::string& fontFile)
{
    setFontFile(workFolder, fontFile);
}

PDFExportHelperImpl::PDFExportHelperImpl(const std::string& workFolder, const FontFiles& fontFiles)
{
    setFontFiles(workFolder, fontFiles);
}

// The module can be chosen only here, in the initializer list, because m_module is const; it is
// not opened until a call needs it.
PDFExportHelperImpl::PDFExportHelperImpl(const std::string& workFolder, const FontFiles& fontFiles,
                                         const SharedModule::Module& module)
    : m_module(module)
{
    setFontFiles(workFolder, fontFiles);
}

PDFExportHelperImpl::~PDFExportHelperImpl()
{
    shutdown();
    // An entry is left only when the last reference went on an export
    // thread (after its callback): that thread cannot join itself and is
    // about to end, so it is let go.
    for (ExportThread& entry : m_threads) {
        if (entry.thread.joinable())
            entry.thread.detach();
    }
}

void PDFExportHelperImpl::exportDocument(const Document::ID& id, const std::string& targetPath,
                                         const Callback& callback, unsigned firstPage, unsigned endPage,
                                         const bool& highlight)
{
    // Stays empty when the caller gave no callback: a lambda around an empty function would itself
    // count as non-empty and throw when called.
    StatusCallback withStatus;
    if (callback)
        withStatus = [callback](int status, const std::string& path) {
            callback(status == ExportStatus::Done, path);
        };
    exportDocumentWithStatus(id, targetPath, withStatus, firstPage, endPage, highlight);
}

void PDFExportHelperImpl::exportDocumentWithStatus(const Document::ID& id, const std::string& targetPath,
                                                   const StatusCallback& callback, unsigned firstPage,
                                                   unsigned endPage, bool highlight)
{
    // Holds its own copy of the callback, since it is used on the export thread or, when no thread
    // starts, on the caller's.
    const auto call = [callback](int status, const std::string& path) noexcept {
        if (!callback)
            return;
        try {
            callback(status, path);
        } catch (...) {
            // A callback has nobody to report to; the export's result stands.
        }
    };
    // Everything from the caller is captured by value, because this method returns while the
    // thread may still be reading it.
    const bool started = startThread([this, id, targetPath, call, firstPage, endPage, highlight] {
        // Refused stands until a step says otherwise, so an export whose turn comes after
        // shutdown() has begun reports it without touching the model.
        int status = ExportStatus::Refused;
        try {
            if (!m_stop) {
                // Content older than what this device knows is not written.
                status = awaitServerEvents(id, ServerEventsBound);
                std::shared_ptr<Document> document;
                // Once the manager has gone at exit, getInstance() throws.
                if (status == ExportStatus::Done &&
                    (DocumentManager::getInstance()->getDocument(id, document) != Result::Ok || !document))
                    status = ExportStatus::Refused;
                if (status == ExportStatus::Done)
                    status = exportDocument(document, targetPath, firstPage, endPage, highlight);
            }
        } catch (...) {
            // An exception leaving a thread's function would end the program, so whatever the
            // model or the export throws becomes a status here.
            status = ExportStatus::Refused;
        }
        call(status, targetPath);
    });
    // The callback then runs on the calling thread, before this method returns.
    if (!started)
        call(ExportStatus::Refused, targetPath);
}

// Asks first whether anything is held back, so the usual export neither waits nor logs. Done says
// only that no events are held; the synchronous export checks the stop flag again for itself.
int PDFExportHelperImpl::awaitServerEvents(const Document::ID& id, std::chrono::milliseconds bound) const
{
    const std::shared_ptr<ProtoEventer> pump = ProtoEventer::getInstance();
    if (!pump->hasHeldBackEvents(id))
        return ExportStatus::Done;
    Log::info("export",
              "document " + id.toString() + " has server events not applied yet; the export waits for them");
    if (pump->waitForHeldBackEvents(id, bound, m_stop))
        return ExportStatus::Done;
    // The wait fails both for a stop and for the bound running out. The flag tells them apart, and
    // a stop wins when both happened.
    if (m_stop)
        return ExportStatus::Refused;
    Log::warning("export",
                 "document " + id.toString() +
                     " is not up to date: server events are still not applied; nothing was written");
    return ExportStatus::NotUpToDate;
}

std::string PDFExportHelperImpl::statusReason(int status)
{
    if (status == ExportStatus::NotUpToDate)
        return "the document is not up to date: changes from the server have not been applied yet. "
               "Try again in a moment.";
    return {};
}

// The checks run from cheapest to dearest, and each failure returns before the module is asked to
// write. The job is a copy, so the export itself no longer reads the document.
int PDFExportHelperImpl::exportDocument(const std::shared_ptr<Document>& document,
                                        const std::string& targetPath, unsigned firstPage, unsigned endPage,
                                        const bool& highlight)
{
    if (m_stop) {
        report("the export has been shut down");
        return ExportStatus::Refused;
    }
    // The cast gives an empty pointer both for an empty document and for one of another class, so
    // one test covers the two.
    const auto impl = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!impl) {
        report("no document of the model to export");
        return ExportStatus::Refused;
    }
    ExportJob job;
    try {
        job = makeDocumentExportJob(*impl, targetPath, firstPage, endPage, highlight);
    } catch (const std::exception&) {
        report("the document could not be read");
        return ExportStatus::Refused;
    }
    // Taken only once the document has been read. With the counter at 4, a failed read leaves it
    // at 4, while a missing module, found afterwards, leaves it at 5.
    job.number = nextNumber();
    const ExportModule::Api* const api = module();
    if (!api) {
        report("the export module could not be loaded");
        return ExportStatus::Unavailable;
    }
    return api->run(job, fontFiles(), m_stop, stdout);
}

void PDFExportHelperImpl::exportAsync(const ExportJob& job, const Callback& callback)
{
    ExportJob copy = job;
    copy.number = nextNumber();
    // The fonts are copied now, on the caller's thread, so a later setFontFiles() does not change
    // this export. The module is opened inside the thread, which spares the caller that wait.
    const bool started = startThread([this, copy = std::move(copy), fonts = fontFiles(), callback] {
        const ExportModule::Api* const api = module();
        const int status = api ? api->run(copy, fonts, m_stop, stdout) : ExportStatus::Unavailable;
        callBack(callback, status == ExportStatus::Done, copy.targetPath);
    });
    // The path comes from the caller's job, since the copy has been moved into the thread's
    // function.
    if (!started)
        callBack(callback, false, job.targetPath);
}

void PDFExportHelperImpl::setFontFiles(const std::string& workFolder, const FontFiles& fontFiles)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_workFolder = workFolder;
    m_fontFiles = fontFiles;
}

void PDFExportHelperImpl::setFontFile(const std::string& workFolder, const std::string& fontFile)
{
    FontFiles fonts;
    for (const char* name : FontNames)
        fonts[name] = fontFile;
    // The map is built without the lock and passed on: setFontFiles() takes m_settingsMutex, which
    // is not recursive, so holding it here would deadlock. The new map replaces the old one whole,
    // including names not listed in FontNames.
    setFontFiles(workFolder, fonts);
}

std::string PDFExportHelperImpl::workFolder() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_workFolder;
}

FontFiles PDFExportHelperImpl::fontFiles() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_fontFiles;
}

void PDFExportHelperImpl::shutdown()
{
    std::list<ExportThread> running;
    {
        // startThread() tests m_closed under this same lock, so a start either has its entry in
        // the list before the splice or is refused; no thread slips past the joins.
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_closed = true;
        m_stop = true;
        // The nodes keep their addresses, so a thread ending now still marks
        // its own entry (under the lock, which it waits for).
        running.splice(running.end(), m_threads);
    }
    // The joins below run without the lock, because an ending thread needs it to mark its entry;
    // joining under it would wait forever.
    const std::thread::id self = std::this_thread::get_id();
    for (auto entry = running.begin(); entry != running.end();) {
        // A thread that joins itself gets an exception from the standard library, so the caller's
        // own entry is set apart.
        if (entry->thread.get_id() == self) {
            // Called from a callback: this thread goes on after the call.
            // Its entry goes back, for a later shutdown() or the destructor.
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            // The iterator steps on before the node moves; afterwards the old one would walk
            // m_threads instead of the local list.
            m_threads.splice(m_threads.end(), running, entry++);
            continue;
        }
        if (entry->thread.joinable())
            entry->thread.join();
        ++entry;
    }
}

const ExportModule::Api* PDFExportHelperImpl::module() const
{
    // Concurrent first callers wait here until one of them has finished opening, so m_api can be
    // read without a lock. An opening that ends with null is not tried again: later calls get the
    // same null.
    std::call_once(m_moduleOpened, [this] {
        m_api = SharedModule::table<ExportModule::Api>(m_module);
        if (m_api)
            m_api->connectLog(&Log::write);
    });
    return m_api;
}

std::string PDFExportHelperImpl::moduleFailure() const
{
    if (module())
        return {};
    return std::string("the program's PDF export part (") + m_module.file + ") could not be loaded";
}

int PDFExportHelperImpl::getPageCount(const std::string& path, unsigned& pageCount,
                                      const std::string& password)
{
    const ExportModule::Api* const api = module();
    // Without the module, pageCount keeps the value the caller gave it.
    return api ? api->pageCount(path, password, pageCount) : ExportStatus::Unavailable;
}

int PDFExportHelperImpl::copyPDF(const std::string& sourcePath, const std::string& targetPath)
{
    const ExportModule::Api* const api = module();
    return api ? api->copyFile(sourcePath, targetPath, stdout) : ExportStatus::Unavailable;
}

int PDFExportHelperImpl::rotatePages(const std::shared_ptr<Document>& document, const std::string& targetPath,
                                     unsigned degrees)
{
    const auto impl = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!impl)
        return ExportStatus::Refused;
    try {
        const auto content = impl->getContentImpl();
        const auto [sourcePath, password] = content->getPdf();
        const std::int32_t pageCount = content->getPageCount();
        const ExportModule::Api* const api = module();
        if (!api)
            return ExportStatus::Unavailable;
        // The number is drawn only after the module was found, so here a missing module uses none.
        return api->rotatePages(sourcePath, password, pageCount, targetPath, degrees, nextNumber());
    } catch (const std::exception&) {
        return ExportStatus::Refused;
    }
}

DrawResult PDFExportHelperImpl::drawFieldHighlight(FieldCanvas& canvas, const ExportField& field,
                                                   const PageBox& cropBox, int rotation,
                                                   const DocumentParticipantManagerData& participants) const
{
    const ExportModule::Api* const api = module();
    // The fonts are copied for each call, so a change made between two fields shows from the next
    // one.
    return api ? api->drawFieldHighlight(canvas, field, cropBox, rotation, participants, fontFiles(), stdout)
               : unavailable();
}

DrawResult PDFExportHelperImpl::drawField(FieldCanvas& canvas, const ExportField& field,
                                          const PageBox& cropBox, int rotation) const
{
    const ExportModule::Api* const api = module();
    return api ? api->drawField(canvas, field, cropBox, rotation, fontFiles(), stdout) : unavailable();
}

bool PDFExportHelperImpl::startThread(std::function<void()> body)
{
    std::list<ExportThread> finished;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        if (m_closed)
            return false;
        // Finished entries are unhooked under the lock and joined after it. With A finished, B
        // running and C finished, A and C move to the local list, and B stays with the new entry
        // behind it.
        for (auto entry = m_threads.begin(); entry != m_threads.end();) {
            if (entry->finished)
                finished.splice(finished.end(), m_threads, entry++);
            else
                ++entry;
        }
        // The entry is made before its thread, which keeps a reference to it. A list node keeps
        // its address even when shutdown() splices it into another list, so the reference stays
        // good.
        ExportThread& entry = m_threads.emplace_back();
        try {
            // The thread marks its entry under the lock held here, so not
            // before the assignment has ended.
            entry.thread = std::thread([this, &entry, body = std::move(body)] {
                // Runs without the lock, so exports do not hold up one another or a new start; the
                // lock is taken only for the mark.
                body();
                std::lock_guard<std::mutex> marking(m_threadsMutex);
                entry.finished = true;
            });
        } catch (const std::system_error&) {
            m_threads.pop_back();
            return false;
        }
    }
    // Threads that have marked their entry have nothing left to do.
    for (ExportThread& done : finished)
        done.thread.join();
    return true;
}

} // namespace CQ
