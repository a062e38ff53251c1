#include "export/FieldPageBatch.h"

#include "export/FieldPageDocument.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace CQ {

namespace {

struct Deferred
{
    QPDFObjectHandle xobjects;
    std::string name;
    std::size_t page;
};

// The page as a form of its own document, as getFormXObjectForPage(false)
// makes it: the content, the resources and any transparency group, with
// the trim box as /BBox. A page with one content stream (as libharu writes
// them) lends that stream, so its data is copied as it is, still
// compressed, instead of through a decoding copy.
QPDFObjectHandle formOf(QPDFPageObjectHelper page)
{
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (!contents.isStream())
        return page.getFormXObjectForPage(false);
    QPDFObjectHandle dict = contents.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/Resources", page.getAttribute("/Resources", false).shallowCopy());
    dict.replaceKey("/Group", page.getAttribute("/Group", false).shallowCopy());
    dict.replaceKey("/BBox", page.getTrimBox(false).shallowCopy());
    return contents;
}

// A ToUnicode map for a font whose character codes are the UTF-16 code
// units of the Basic Multilingual Plane themselves, as libharu's UTF-8
// encoder writes them: each code stands for the character of that number.
// Surrogates stand for nothing on their own and are left out. Ranges keep
// to one high byte, at most 100 to a block.
std::string identityUnicodeMap()
{
    std::vector<std::string> ranges;
    for (unsigned high = 0; high < 0x100; ++high) {
        if (high >= 0xD8 && high <= 0xDF)
            continue;
        char line[40];
        std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
        ranges.emplace_back(line);
    }
    std::string map = "/CIDInit /ProcSet findresource begin\n"
                      "12 dict begin\n"
                      "begincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n"
                      "/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (std::size_t first = 0; first < ranges.size(); first += 100) {
        const std::size_t count = std::min<std::size_t>(100, ranges.size() - first);
        map += std::to_string(count) + " beginbfrange\n";
        for (std::size_t i = first; i < first + count; ++i)
            map += ranges[i];
        map += "endbfrange\n";
    }
    map += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return map;
}

// libharu gives the composite fonts of its UTF-8 encoder a ToUnicode map
// written with CID operators, which readers reject: their text then does
// not copy or search as it was typed. Such maps are replaced with the
// identity map their codes actually follow; other fonts stay as they are.
void mendUnicodeMaps(QPDF& fieldPages, const std::vector<QPDFPageObjectHelper>& pages)
{
    std::set<QPDFObjGen> seen;
    std::string replacement;
    for (QPDFPageObjectHelper page : pages) {
        QPDFObjectHandle fonts = page.getAttribute("/Resources", false).getKey("/Font");
        if (!fonts.isDictionary())
            continue;
        for (const std::string& key : fonts.getKeys()) {
            QPDFObjectHandle font = fonts.getKey(key);
            if (!font.isDictionary() || (font.isIndirect() && !seen.insert(font.getObjGen()).second))
                continue;
            QPDFObjectHandle map = font.getKey("/ToUnicode");
            if (!font.getKey("/Subtype").isNameAndEquals("/Type0") ||
                !font.getKey("/Encoding").isNameAndEquals("/Identity-H") || !map.isStream())
                continue;
            const auto data = map.getStreamData(qpdf_dl_generalized);
            const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            if (text.find("begincidrange") == std::string::npos)
                continue;
            if (replacement.empty())
                replacement = identityUnicodeMap();
            font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&fieldPages, replacement));
        }
    }
}

} // namespace

struct FieldPageBatch::Members
{
    explicit Members(QPDF& target)
        : target(target)
        , document(std::make_unique<FieldPageDocument>())
    {}

    QPDF& target;
    std::unique_ptr<FieldPageDocument> document;
    std::vector<Deferred> deferred;
};

FieldPageBatch::FieldPageBatch(QPDF& target)
    : m_members(std::make_unique<Members>(target))
{}

FieldPageBatch::~FieldPageBatch() = default;

QPDF& FieldPageBatch::target() const noexcept
{
    return m_members->target;
}

FieldPageDocument& FieldPageBatch::document() noexcept
{
    return *m_members->document;
}

void FieldPageBatch::defer(const QPDFObjectHandle& xobjects, const std::string& name, std::size_t page)
{
    m_members->deferred.push_back(Deferred{xobjects, name, page});
}

std::size_t FieldPageBatch::deferredCount() const noexcept
{
    return m_members->deferred.size();
}

bool FieldPageBatch::place(std::string& error)
{
    const auto document = std::exchange(m_members->document, std::make_unique<FieldPageDocument>());
    const auto deferred = std::exchange(m_members->deferred, {});
    if (deferred.empty())
        return true;

    std::string pdf;
    if (!document->save(pdf, error))
        return false;
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        // Stream data is copied by copyForeignObject itself, so neither the
        // bytes nor `source` has to live until the target is written.
        source.setImmediateCopyFrom(true);
        source.processMemoryFile("field pages", pdf.data(), pdf.size());
        const auto pages = QPDFPageDocumentHelper(source).getAllPages();
        mendUnicodeMaps(source, pages);
        // Objects the forms share (fonts, images) are copied with the first
        // form that uses them; qpdf maps the later ones onto that copy.
        std::map<std::size_t, QPDFObjectHandle> forms;
        for (const Deferred& entry : deferred) {
            if (entry.page >= pages.size()) {
                error = "the field pages PDF has no page " + std::to_string(entry.page);
                return false;
            }
            auto form = forms.find(entry.page);
            if (form == forms.end()) {
                // Without the page's own transformations: the form's /BBox
                // is the page's trim box, which for a made page is its
                // media box at 0, 0.
                QPDFObjectHandle local = m_members->target.copyForeignObject(formOf(pages[entry.page]));
                form = forms.emplace(entry.page, local).first;
            }
            QPDFObjectHandle xobjects = entry.xobjects;
            xobjects.replaceKey(entry.name, form->second);
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace CQ
