#include "export/PdfExporter.h"
#include "export/helper/PDFExportHelperImpl.h"
#include "records/AnnotationData.h"
#include "support/Eventually.h"
#include "support/ExportSources.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using CQ::AnnotationData;
using CQ::ExportField;
using CQ::ExportJob;
using CQ::PDFExportHelperImpl;
using CQ::Test::runProgram;
using PID = CQ::DocumentParticipant::ID;

constexpr const char* SourcePassword = "secret";

// The names in a folder.
std::set<std::string> listFolder(const std::string& path)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

ExportField tickedBox(CQ::Rect rect)
{
    ExportField field;
    field.data = AnnotationData(AnnotationData::TypeCheckbox);
    field.data.rect = rect;
    field.data.owner = PID::fromUser(42);
    field.data.state = AnnotationData::CheckboxChecked;
    return field;
}

// Every callback call, in order, with a wait on their number.
class CallbackLog
{
public:
    struct Call
    {
        bool ok;
        std::string target;
    };

    PDFExportHelperImpl::Callback callback()
    {
        return [this](bool ok, const std::string& target) { record(ok, target); };
    }

    void record(bool ok, const std::string& target)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({ok, target});
        m_changed.notify_all();
    }

    // False when fewer than `count` calls came within the time.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = 120s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, CQ::Test::scaled(timeout), [&] { return m_calls.size() >= count; });
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // Calls by target path; `ok` must hold for each.
    std::map<std::string, int> countsByTarget(bool ok) const
    {
        std::map<std::string, int> counts;
        for (const Call& call : calls()) {
            EXPECT_EQ(call.ok, ok) << call.target;
            ++counts[call.target];
        }
        return counts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

// Holds exports in their first page's progress call until opened; each
// waits at most 10 s, so a failing test never hangs on it.
class Gate
{
public:
    std::function<void(std::uint32_t)> onPage()
    {
        return [this](std::uint32_t page) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (page == 0) {
                ++m_started;
                m_changed.notify_all();
            }
            m_changed.wait_for(lock, CQ::Test::scaled(CQ::Test::kWait), [&] { return m_open; });
        };
    }

    bool waitForStarted(int count, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, CQ::Test::scaled(timeout), [&] { return m_started >= count; });
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    bool m_open = false;
};

class ExportThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.valid());
        for (const char* name : {"src", "out", "work"})
            ASSERT_EQ(::mkdir((m_folder / name).c_str(), 0700), 0) << name;
    }

    // A source of `pages` export pages written into src/.
    std::string writeSource(int pages, const CQ::Test::TestPdfOptions& options = {})
    {
        const std::string path = m_folder / "src/source.pdf";
        EXPECT_TRUE(
            CQ::Test::writeFile(path, CQ::Test::buildTestPdf(CQ::Test::exportSourcePages(pages), options)));
        return path;
    }

    ExportJob jobFor(const std::string& source, const std::string& password, int pages,
                     const std::string& target) const
    {
        ExportJob job;
        job.sourcePath = source;
        job.sourcePassword = password;
        job.targetPath = out(target);
        job.contentPageCount = pages;
        job.participants.author.id = PID::fromUser(42);
        job.fieldsByPage[0].push_back(tickedBox({0.3, 0.3, 0.1, 0.1}));
        return job;
    }

    std::string out(const std::string& name) const { return m_folder / ("out/" + name); }
    std::string work() const { return m_folder / "work"; }

    CQ::Test::TempFolder m_folder;
};

TEST_F(ExportThreadsTest, FourOverlappingExportsCallBackOnce)
{
    // Four exports of a protected source run at once, two of them to the
    // same target: each calls back once with success, every file opens
    // without a password with the source's three pages, and neither the
    // targets' folder nor the work folder keeps anything else.
    const std::string source = writeSource(3, {SourcePassword, CQ::Test::TestPdfEncryption::Aes256});
    CallbackLog log;
    const auto helper = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles());

    for (const char* target : {"a.pdf", "b.pdf", "c.pdf", "c.pdf"})
        helper->exportAsync(jobFor(source, SourcePassword, 3, target), log.callback());
    ASSERT_TRUE(log.waitFor(4));
    // Joins every thread: a late second call of any callback shows below.
    helper->shutdown();

    const std::map<std::string, int> expected{{out("a.pdf"), 1}, {out("b.pdf"), 1}, {out("c.pdf"), 2}};
    EXPECT_EQ(log.countsByTarget(true), expected);
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        SCOPED_TRACE(name);
        const auto check = runProgram({CQ::Test::qpdfProgram(), "--check", out(name)});
        ASSERT_TRUE(check);
        EXPECT_EQ(check->exitCode, 0) << check->output;
        const auto pages = runProgram({CQ::Test::qpdfProgram(), "--show-npages", out(name)});
        ASSERT_TRUE(pages);
        EXPECT_EQ(pages->output, "3\n");
    }
    EXPECT_EQ(listFolder(m_folder / "out"), (std::set<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
    EXPECT_TRUE(listFolder(work()).empty());
    EXPECT_EQ(helper->exportCounter(), 4u);
}

TEST_F(ExportThreadsTest, ShutdownStopsRunningExports)
{
    // Three exports of a 50-page source are held at their first page while
    // shutdown() begins; once they go on, they stop at their next check,
    // shutdown() returns within 5 s with every callback run once (false)
    // and no file written. A later export is refused on the caller's
    // thread, and a second shutdown() has nothing left to wait for.
    const std::string source = writeSource(50);
    CallbackLog log;
    Gate gate;
    const auto helper = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles());

    for (const char* target : {"a.pdf", "b.pdf", "c.pdf"}) {
        ExportJob job = jobFor(source, {}, 50, target);
        job.onPage = gate.onPage();
        helper->exportAsync(job, log.callback());
    }
    ASSERT_TRUE(gate.waitForStarted(3, 60s));

    std::promise<std::size_t> shutDown;
    auto returned = shutDown.get_future();
    std::thread stopper([&] {
        helper->shutdown();
        // The callbacks that had run when it returned: all of them.
        shutDown.set_value(log.calls().size());
    });
    EXPECT_TRUE(CQ::Test::eventually([&] { return helper->isShutDown(); }));
    gate.open();
    if (returned.wait_for(CQ::Test::scaled(CQ::Test::kWait)) != std::future_status::ready)
        ADD_FAILURE() << "shutdown() did not return within 5 s";
    stopper.join();
    EXPECT_EQ(returned.get(), 3u);

    const std::map<std::string, int> expected{{out("a.pdf"), 1}, {out("b.pdf"), 1}, {out("c.pdf"), 1}};
    EXPECT_EQ(log.countsByTarget(false), expected);
    EXPECT_TRUE(listFolder(m_folder / "out").empty());

    helper->exportAsync(jobFor(source, {}, 50, "late.pdf"), log.callback());
    const auto calls = log.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls.back().ok);
    EXPECT_EQ(calls.back().target, out("late.pdf"));
    helper->shutdown();
    EXPECT_EQ(log.calls().size(), 4u);
    EXPECT_TRUE(listFolder(m_folder / "out").empty());
}

TEST_F(ExportThreadsTest, CallbackExceptionsAreCaught)
{
    // Callbacks that throw a standard exception or anything else end their
    // own export only: the process goes on and a later export still calls
    // back.
    CallbackLog log;
    const auto helper = std::make_shared<PDFExportHelperImpl>(work(), CQ::Test::testFontFiles());
    ExportJob refused;
    refused.targetPath = out("never.pdf");

    helper->exportAsync(refused, [&](bool ok, const std::string& target) {
        log.record(ok, target);
        throw std::runtime_error("from a callback");
    });
    helper->exportAsync(refused, [&](bool ok, const std::string& target) {
        log.record(ok, target);
        throw 42;
    });
    ASSERT_TRUE(log.waitFor(2));
    helper->exportAsync(refused, log.callback());
    ASSERT_TRUE(log.waitFor(3));
    helper->shutdown();

    EXPECT_EQ(log.countsByTarget(false), (std::map<std::string, int>{{out("never.pdf"), 3}}));
}

} // namespace
