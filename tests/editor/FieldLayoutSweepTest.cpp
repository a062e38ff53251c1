// The editor's layout of a text field's value against what the export draws for it, over a few
// thousand seeded random English values in random boxes and sizes: the export's pages are read
// back (each drawn line's text and the size it is drawn at) and must hold the lines and the size
// the editor shows; a value the editor marks as not fitting is the one the export logs as not
// fitting. The export is given its font as the application installs it.
#include "App/ShellSetup.h"
#include "Editor/TLAnnotationText.h"
#include "Services/KernelSetup.h"
#include "export/FieldPageDocument.h"
#include "export/TextLines.h"
#include "support/LogCapture.h"

#include <cmath>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QtTest>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

constexpr int Cases = 3000;
constexpr unsigned Seed = 20261217;

const char* const Words[] = {
    "the",    "rent",    "lease",  "monthly", "to",    "apartment", "on",       "42",     "of",
    "first",  "tenant",  "shall",  "pay",     "a",     "deposit",   "landlord", "within", "days",
    "notice", "written", "agrees", "and",     "is",    "WiFi",      "Mr.",      "O'Neil", "€1,250.00",
    "(see",   "clause)", "3.2",    "keys",    "must",  "return",    "premises", "by",     "noon",
    "well",   "Straße",  "wide",   "mmmmmm",  "iiiii", "WWW",       "no.",      "signed", "—",
};

struct Case
{
    std::string text;
    float width = 0; // the field's width, insets included
    float height = 0;
    unsigned size = 0;
};

Case randomCase(std::mt19937& random)
{
    std::uniform_int_distribution<int> wordCount(1, 40);
    std::uniform_int_distribution<std::size_t> word(0, std::size(Words) - 1);
    std::uniform_real_distribution<float> width(25, 320);
    std::uniform_real_distribution<float> height(8, 150);
    std::uniform_int_distribution<unsigned> size(6, 24);
    Case made;
    const int count = wordCount(random);
    for (int i = 0; i < count; ++i)
        made.text += (i ? " " : "") + std::string(Words[word(random)]);
    made.width = std::round(width(random));
    made.height = std::round(height(random));
    made.size = size(random);
    return made;
}

// What the editor's item shows.
struct Shown
{
    std::vector<std::string> lines;
    double size = 0;
    bool whole = true;
};

// One drawn page read back: the size of its last font setting and its shown strings, in order.
struct DrawnPage
{
    double size = 0;
    std::vector<std::string> lines;
};

// UTF-16BE hex (a ToUnicode map's text) as UTF-8.
std::string fromHexUtf16(const std::string& hex)
{
    std::u16string units;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
        units.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return QString::fromUtf16(units.data(), static_cast<int>(units.size())).toStdString();
}

// The text each code of a font's ToUnicode map stands for.
std::map<unsigned, std::string> unicodeOf(QPDFObjectHandle font)
{
    static const std::regex mapped(R"(<([0-9A-Fa-f]{4})> <([0-9A-Fa-f]*)>)");
    const auto data = font.getKey("/ToUnicode").getStreamData(qpdf_dl_generalized);
    const std::string map(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    std::map<unsigned, std::string> texts;
    for (std::sregex_iterator it(map.begin(), map.end(), mapped), end; it != end; ++it)
        texts[static_cast<unsigned>(std::stoul((*it)[1].str(), nullptr, 16))] = fromHexUtf16((*it)[2].str());
    return texts;
}

// Each page's lines: the glyph runs ("x y Tm [...] TJ") drawn on one baseline, read through
// their fonts' ToUnicode maps, and the size of its last font setting.
std::vector<DrawnPage> readPages(const std::string& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("field pages", pdf.data(), pdf.size());
    std::map<QPDFObjGen, std::map<unsigned, std::string>> maps;
    std::vector<DrawnPage> pages;
    for (auto& page : QPDFPageDocumentHelper(document).getAllPages()) {
        std::map<std::string, const std::map<unsigned, std::string>*> unicode;
        auto fonts = page.getAttribute("/Resources", false).getKey("/Font");
        for (const std::string& name : fonts.isDictionary() ? fonts.getKeys() : std::set<std::string>()) {
            QPDFObjectHandle font = fonts.getKey(name);
            auto found = maps.find(font.getObjGen());
            if (found == maps.end())
                found = maps.emplace(font.getObjGen(), unicodeOf(font)).first;
            unicode[name] = &found->second;
        }
        Pl_Buffer buffer("content");
        page.pipeContents(&buffer);
        std::unique_ptr<Buffer> bytes(buffer.getBuffer());
        const std::string content(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
        DrawnPage drawn;
        std::vector<std::string> operands;
        std::string font;
        std::string baseline;
        for (std::size_t i = 0; i < content.size();) {
            if (std::isspace(static_cast<unsigned char>(content[i])) != 0) {
                ++i;
                continue;
            }
            std::size_t end = i;
            if (content[i] == '[') {
                end = std::min(content.find(']', i), content.size() - 1) + 1;
            } else {
                while (end < content.size() && std::isspace(static_cast<unsigned char>(content[end])) == 0 &&
                       content[end] != '[')
                    ++end;
            }
            const std::string token = content.substr(i, end - i);
            i = end;
            // Operands are kept until the operator that takes them.
            if (std::isalpha(static_cast<unsigned char>(token[0])) == 0) {
                operands.push_back(token);
                continue;
            }
            if (token == "Tf" && operands.size() == 2) {
                font = operands[0];
                drawn.size = std::stod(operands[1]);
            } else if (token == "Tm" && operands.size() == 6) {
                if (drawn.lines.empty() || operands[5] != baseline)
                    drawn.lines.emplace_back();
                baseline = operands[5];
            } else if (token == "TJ" && operands.size() == 1 && unicode.count(font) != 0 &&
                       !drawn.lines.empty()) {
                const std::string& codes = operands[0];
                for (std::size_t at = codes.find('<'); at != std::string::npos;
                     at = codes.find('<', at + 1)) {
                    const auto found = unicode[font]->find(
                        static_cast<unsigned>(std::stoul(codes.substr(at + 1, 4), nullptr, 16)));
                    if (found != unicode[font]->end())
                        drawn.lines.back() += found->second;
                }
            }
            operands.clear();
        }
        pages.push_back(drawn);
    }
    return pages;
}

} // namespace

class FieldLayoutSweepTest : public QObject
{
    Q_OBJECT

private slots:
    // Seeded random values: for each, the lines, the size and the mark the editor shows are the
    // lines and the size the export draws and whether it logs the value as not fitting.
    void editorAndExportLayTheSameLines()
    {
        Shell::initResources();
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CQ::FontFiles fonts = KernelSetup::installPdfFonts(folder.path());
        const std::string fontFile = fonts.at("Font1-Regular");
        // The editor measures with the supplement font when it is there; so does the export here.
        const auto supplement = fonts.find(CQ::FieldPainter::SupplementFont);
        const std::string supplementFile = supplement == fonts.end() ? std::string() : supplement->second;

        std::mt19937 random(Seed);
        std::vector<Case> cases;
        std::vector<Shown> shown;
        std::vector<bool> logged;
        // The editor's own text field item, as the page shows it.
        TLAnnotationText item;
        item.setType(TLAnnotationItem::AnnotationText);
        CQ::FieldPageDocument pages;
        for (int i = 0; i < Cases; ++i) {
            cases.push_back(randomCase(random));
            const Case& c = cases.back();
            item.setSize(QSizeF(c.width, c.height));
            item.setFontSize(c.size);
            item.setKernelData(QString::fromStdString(c.text));
            Shown editor;
            for (const QString& line : item.shownLines())
                editor.lines.push_back(line.toStdString());
            editor.size = item.shownFontSize() * item.shownScale();
            editor.whole = item.shownWhole();
            shown.push_back(editor);
            CQ::Test::LogCapture log;
            std::string error;
            const CQ::TextBox box{CQ::FieldText::Inset, 0, c.width - CQ::FieldText::Inset, c.height};
            QVERIFY2(
                pages.addTextPage(c.text, c.size, box, CQ::Color{}, fontFile, true, error, supplementFile),
                error.c_str());
            logged.push_back(log.contains("does not fit its box"));
        }
        std::string pdf;
        std::string error;
        QVERIFY2(pages.save(pdf, error), error.c_str());
        const std::vector<DrawnPage> drawn = readPages(pdf);
        QCOMPARE(drawn.size(), cases.size());

        int differences = 0;
        int marked = 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Shown& fit = shown[i];
            const std::vector<std::string>& lines = fit.lines;
            marked += fit.whole ? 0 : 1;
            // A value too long for its box too: the editor draws it whole, smaller, as the export
            // does.
            const bool same = fit.whole == !logged[i] && lines == drawn[i].lines &&
                              std::abs(drawn[i].size - fit.size) < 0.01;
            if (!same && ++differences <= 5)
                qWarning("case %zu: \"%s\" in %g x %g at %u: editor %g pt, %zu lines, %s; export %g pt, %zu "
                         "lines, "
                         "%s",
                         i, cases[i].text.c_str(), double(cases[i].width), double(cases[i].height),
                         cases[i].size, fit.size, lines.size(), fit.whole ? "whole" : "marked", drawn[i].size,
                         drawn[i].lines.size(), logged[i] ? "logged" : "not logged");
        }
        QCOMPARE(differences, 0);
        // The sweep reaches both kinds of value.
        QVERIFY(marked > 0 && marked < Cases);
    }
};

QTEST_MAIN(FieldLayoutSweepTest)
#include "FieldLayoutSweepTest.moc"
