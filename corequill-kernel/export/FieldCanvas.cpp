#include "export/FieldCanvas.h"

#include "export/ContentBuilder.h"
#include "export/FieldPageBatch.h"

#include <exception>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace CQ {

struct FieldCanvas::Members
{
    Members(QPDF& target, FieldPageBatch* shared)
        : target(target)
        , ownPages(shared == nullptr ? std::make_unique<FieldPageBatch>(target) : nullptr)
        , pages(shared == nullptr ? *ownPages : *shared)
    {}

    QPDF& target;
    std::unique_ptr<FieldPageBatch> ownPages;
    FieldPageBatch& pages;
    std::string content;
    std::vector<std::pair<std::string, QPDFObjectHandle>> xobjects;
    // The /XObject dictionary of the page's resources, made with the first
    // field page: the batch fills in those entries after finish() may have
    // set the dictionary on the page, so it is one indirect object.
    QPDFObjectHandle fieldPageXObjects;
    unsigned nextName = 0;
};

FieldCanvas::FieldCanvas(QPDF& target)
    : m_members(std::make_unique<Members>(target, nullptr))
{}

FieldCanvas::FieldCanvas(FieldPageBatch& pages)
    : m_members(std::make_unique<Members>(pages.target(), &pages))
{}

FieldCanvas::~FieldCanvas() = default;

void FieldCanvas::append(std::string_view operators)
{
    m_members->content.append(operators);
}

std::string FieldCanvas::addXObject(const QPDFObjectHandle& xobject)
{
    std::string name = "/Fx" + std::to_string(m_members->nextName++);
    m_members->xobjects.emplace_back(name, xobject);
    return name;
}

bool FieldCanvas::placePage(std::string_view pdf, double left, double bottom, std::string& error)
{
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        // Stream data is copied by copyForeignObject itself, so neither the
        // bytes nor `source` has to live until the target is written.
        source.setImmediateCopyFrom(true);
        source.processMemoryFile("field page", pdf.data(), pdf.size());
        const auto pages = QPDFPageDocumentHelper(source).getAllPages();
        if (pages.empty()) {
            error = "the field page PDF has no page";
            return false;
        }
        // Without the page's own transformations: the form's /BBox is the
        // page's trim box, which for a made page is its media box at 0, 0.
        QPDFObjectHandle form = QPDFPageObjectHelper(pages.front()).getFormXObjectForPage(false);
        QPDFObjectHandle local = m_members->target.copyForeignObject(form);
        const std::string name = addXObject(local);
        append(ContentBuilder().save().translate(left, bottom).paintXObject(name).restore().text());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

FieldPageDocument& FieldCanvas::fieldPages() noexcept
{
    return m_members->pages.document();
}

void FieldCanvas::placeFieldPage(std::size_t page, double left, double bottom)
{
    if (!m_members->fieldPageXObjects.isInitialized())
        m_members->fieldPageXObjects =
            m_members->target.makeIndirectObject(QPDFObjectHandle::newDictionary());
    const std::string name = "/Fx" + std::to_string(m_members->nextName++);
    m_members->pages.defer(m_members->fieldPageXObjects, name, page);
    append(ContentBuilder().save().translate(left, bottom).paintXObject(name).restore().text());
}

bool FieldCanvas::finish(QPDFObjectHandle& page, std::string& error)
{
    if (m_members->ownPages && !m_members->ownPages->place(error))
        return false;
    try {
        auto xobjects = m_members->fieldPageXObjects.isInitialized() ? m_members->fieldPageXObjects
                                                                     : QPDFObjectHandle::newDictionary();
        for (const auto& [name, object] : m_members->xobjects)
            xobjects.replaceKey(name, object);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", m_members->target.newStream(m_members->content));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

const std::string& FieldCanvas::content() const noexcept
{
    return m_members->content;
}

} // namespace CQ
