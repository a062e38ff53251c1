#pragma once

#include <cstddef>
#include <memory>
#include <string>

class QPDF;
class QPDFObjectHandle;

namespace CQ {

class FieldPageDocument;

/// The field pages drawn into one target document, made together in one
/// FieldPageDocument and copied into the target as forms when the batch is
/// placed. Fonts and images used by many fields are then made, embedded and
/// copied once, and the target holds one copy of each.
///
/// A canvas places a page by naming it in its XObject resources at once and
/// deferring the entry's object (defer()); place() fills in every deferred
/// entry. A target written before place() has entries missing, so an owner
/// places the batch after the last field is drawn and before the write.
///
/// The target QPDF is borrowed and must outlive the batch. Not thread-safe:
/// a batch belongs to one export, as does its target.
class FieldPageBatch
{
public:
    explicit FieldPageBatch(QPDF& target);
    ~FieldPageBatch();
    FieldPageBatch(const FieldPageBatch&) = delete;
    FieldPageBatch& operator=(const FieldPageBatch&) = delete;

    QPDF& target() const noexcept;

    /// The document that pages are added to until the next place().
    FieldPageDocument& document() noexcept;

    /// Sets entry `name` of `xobjects` (a dictionary of the target) to page
    /// `page` of document(), as a form, when the batch is placed.
    void defer(const QPDFObjectHandle& xobjects, const std::string& name, std::size_t page);

    /// The number of entries waiting for place().
    std::size_t deferredCount() const noexcept;

    /// Saves document(), copies each deferred page into the target as a form
    /// (once, however often it was placed) and sets the entries. Afterwards
    /// pages go to a new, empty document. False, with the reason in
    /// `error`, when the pages cannot be saved or read back; the deferred
    /// entries are dropped either way.
    [[nodiscard]] bool place(std::string& error);

private:
    struct Members;
    std::unique_ptr<Members> m_members;
};

} // namespace CQ
