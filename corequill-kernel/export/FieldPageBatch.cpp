#include "export/FieldPageBatch.h"

#include "export/FieldPageDocument.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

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

    try {
        QPDF source;
        // Stream data is copied by copyForeignObject itself, so neither the
        // bytes nor `source` has to live until the target is written.
        source.setImmediateCopyFrom(true);
        std::string pdf;
        if (!document->open(source, pdf, error))
            return false;
        const auto pages = QPDFPageDocumentHelper(source).getAllPages();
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
