// Text fields laid out and drawn: the export of a 25-page source with 100
// text fields (four per page, values of a few words to a few hundred
// characters, some too long for their box) and the exported file's size;
// the fit check of one value of 50, 500 and 5,000 characters in a box of
// 290 by 150 points (the lines and size the editor shows, and what the
// outputs draw); and the editor's text field item laying out one value (its
// lines, size and fit, as the page shows it), per value over 2,000 seeded
// random values in random boxes. Medians over rounds. Run it from a build
// without sanitizers, once on each side of a change to compare the two. It
// opens no window: without a platform named in QT_QPA_PLATFORM it runs on
// the offscreen one, display or none.
//
// Usage: field_text_bench [rounds, default 5]

#include "App/ShellSetup.h"
#include "BenchSupport.h"
#include "Editor/TLAnnotationText.h"
#include "export/ExportJob.h"
#include "export/FontMetrics.h"
#include "export/PdfExporter.h"
#include "export/TextLines.h"
#include "foundation/FileSystem.h"
#include "records/AnnotationData.h"
#include "support/ExportSources.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>

namespace {

using CQ::AnnotationData;
using CQ::ExportField;
using PID = CQ::DocumentParticipant::ID;

constexpr int kPages = 25;
constexpr int kValues = 2000;

const char* const Words[] = {"the",     "rent",     "lease",  "monthly", "to",     "apartment", "on",
                             "42",      "of",       "first",  "tenant",  "shall",  "pay",       "a",
                             "deposit", "landlord", "within", "days",    "notice", "written",   "Straße"};

std::string randomValue(std::mt19937& random, int most)
{
    std::uniform_int_distribution<int> count(1, most);
    std::uniform_int_distribution<std::size_t> word(0, std::size(Words) - 1);
    std::string value;
    for (int i = count(random); i > 0; --i)
        value += (value.empty() ? "" : " ") + std::string(Words[word(random)]);
    return value;
}

// Four text fields a page, of a few words to a few hundred characters.
std::vector<ExportField> pageFields(std::mt19937& random)
{
    std::vector<ExportField> fields;
    const CQ::Rect rects[] = {
        {0.1, 0.1, 0.3, 0.05}, {0.5, 0.1, 0.4, 0.1}, {0.1, 0.4, 0.2, 0.03}, {0.5, 0.5, 0.4, 0.2}};
    for (const CQ::Rect& rect : rects) {
        ExportField field;
        field.data = AnnotationData(AnnotationData::TypeText);
        field.data.id = CQ::Object::ID::generate();
        field.data.rect = rect;
        field.data.owner = PID::fromUser(42);
        field.data.fontSize = 12;
        field.data.fontName = "Font1-Regular";
        field.data.text = randomValue(random, 60);
        fields.push_back(field);
    }
    return fields;
}

// The median export time; `bytes` is set to the exported file's size.
double exportSeconds(int rounds, std::uintmax_t& bytes)
{
    const CQ::Test::TempFolder folder;
    if (!folder.valid())
        throw std::runtime_error("no temporary folder");
    const std::string source = folder / "source.pdf";
    if (!CQ::Test::writeFile(source, CQ::Test::buildTestPdf(CQ::Test::exportSourcePages(kPages))))
        throw std::runtime_error("can't write the source");
    std::mt19937 random(7);
    CQ::ExportJob job;
    job.sourcePath = source;
    job.targetPath = folder / "out.pdf";
    job.contentPageCount = kPages;
    job.participants.author.id = PID::fromUser(42);
    for (std::uint32_t p = 0; p < kPages; ++p)
        job.fieldsByPage[p] = pageFields(random);
    const CQ::FontFiles fonts = CQ::Test::testFontFiles();
    const std::atomic<bool> stop{false};
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        ++job.number;
        times.push_back(CQ::Bench::secondsOf(
            "export", [&] { return CQ::PdfExporter::run(job, fonts, stop, nullptr) == 0; }));
    }
    bytes = std::filesystem::file_size(job.targetPath);
    return CQ::Bench::median(times);
}

// A value of `characters` characters, words of the benchmark's list; with
// `arabic`, an Arabic phrase with its vowel marks over and over.
std::string valueOfLength(std::size_t characters, bool arabic)
{
    std::mt19937 random(characters);
    std::string value;
    std::size_t count = 0;
    while (count < characters) {
        const std::string words = arabic ? "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
                                           "\u0627\u0644\u0645\u0645\u0644\u0643\u0629 "
                                         : randomValue(random, 8) + " ";
        for (std::size_t i = 0; i < words.size() && count < characters; ++i) {
            value += words[i];
            // A character ends where the next byte starts one.
            if (i + 1 == words.size() || (static_cast<unsigned char>(words[i + 1]) & 0xC0) != 0x80)
                ++count;
        }
    }
    return value;
}

struct FitTimes
{
    double fit = 0;
    double wholeFit = 0;
};

// The median time of one fit check and of one layout of what the outputs
// draw, for a value of `characters` characters in a 290 x 150 point box at
// 12 points, in microseconds.
FitTimes fitMicroseconds(int rounds, std::size_t characters, bool arabic = false)
{
    std::string error;
    const auto bytes = CQ::FileSystem::readWholeFile(CQ::Test::testRegularFont());
    const auto font = bytes ? CQ::FontMetrics::fromBytes(*bytes, error) : nullptr;
    if (!font)
        throw std::runtime_error("can't read the test font: " + error);
    const std::string value = valueOfLength(characters, arabic);
    const int calls = characters >= 5000 ? 40 : characters >= 500 ? 400 : 4000;
    const auto timeOf = [&](const char* what, auto layOut) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            const double seconds = CQ::Bench::secondsOf(what, [&] {
                bool any = false;
                for (int i = 0; i < calls; ++i)
                    any |= !layOut(value, 150.0f, 12u, true, CQ::FieldText::fontMeasure(font, 290))
                                .lines.empty();
                return any;
            });
            times.push_back(seconds * 1e6 / calls);
        }
        return CQ::Bench::median(times);
    };
    return {timeOf("fit", CQ::FieldText::fit), timeOf("wholeFit", CQ::FieldText::wholeFit)};
}

double layoutMicroseconds(int rounds)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> width(25, 320);
    std::uniform_real_distribution<double> height(8, 150);
    std::uniform_int_distribution<int> size(6, 24);
    struct Value
    {
        QString text;
        double width, height;
        int size;
    };
    std::vector<Value> values;
    for (int i = 0; i < kValues; ++i)
        values.push_back(
            {QString::fromStdString(randomValue(random, 40)), width(random), height(random), size(random)});
    TLAnnotationText item;
    item.setType(TLAnnotationItem::AnnotationText);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const double seconds = CQ::Bench::secondsOf("layout", [&] {
            for (const Value& value : values) {
                item.setSize(QSizeF(value.width, value.height));
                item.setFontSize(value.size);
                item.setKernelData(value.text);
            }
            return !item.shownLines().isEmpty();
        });
        times.push_back(seconds * 1e6 / kValues);
        item.setKernelData(QString());
    }
    return CQ::Bench::median(times);
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing is shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // The editor's layout reads the export's fonts from the shell's resources.
    Shell::initResources();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return CQ::Bench::runReporting([&] {
        std::printf("text fields: median of %d rounds\n", rounds);
        std::uintmax_t bytes = 0;
        std::printf("%-40s %10.3f s\n", "export, 25 pages with 100 text fields",
                    exportSeconds(rounds, bytes));
        std::printf("%-40s %10ju bytes\n", "the exported file", bytes);
        for (const std::size_t characters : {50, 500, 5000}) {
            const FitTimes times = fitMicroseconds(rounds, characters);
            std::printf("fit check, %4zu characters %23.2f us\n", characters, times.fit);
            std::printf("outputs' layout, %4zu characters %17.2f us\n", characters, times.wholeFit);
        }
        const FitTimes arabic = fitMicroseconds(rounds, 500, true);
        std::printf("fit check, 500 characters of Arabic %14.2f us\n", arabic.fit);
        std::printf("outputs' layout, 500 of Arabic %19.2f us\n", arabic.wholeFit);
        std::printf("%-40s %10.1f us\n", "editor layout of one value", layoutMicroseconds(rounds));
        return 0;
    });
}
