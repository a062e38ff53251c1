/*
 * Base of the editor's field items: it links a QML item to one kernel annotation and mirrors that
 * annotation in properties. Binding needs both an id and a controller; bind() then looks the
 * annotation up and pulls its frame and its other values. Refreshes repeat that pull through
 * setIsNeedUpdate(). Changes go the other way through updateKernelRect() for geometry and the
 * subclasses' storageDataInKernel() for content, after which notifyAnnotationChanged() tells the
 * controller.
 */
#include "Editor/TLAnnotationItem.h"

#include "Editor/EditorGeometry.h"
#include "Editor/TLDocumentController.h"
#include "Services/Theme.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentParticipantManager.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"

#include <cstdint>
#include <exception>
#include <optional>

#include <QRandomGenerator>
#include <QtDebug>

namespace {

/// The signed-in user's number; 0 when the session gives none.
std::int64_t signedInUser()
{
    // A failed call and a missing user both end as 0, so callers test for 0 before building an
    // owner id from the number.
    std::int64_t userId = 0;
    if (CQ::Session::getUserID(userId) != CQ::Result::Ok)
        return 0;
    return userId;
}

/// The signed-in user may fill the field now, and owns it by number: unowned fields are not
/// filled from the editor.
bool fillableByMe(const CQ::Annotation& annotation)
{
    const std::int64_t me = signedInUser();
    // Both tests are needed: isMine() alone does not settle ownership here, so the owner id is
    // also compared with the signed-in user's own.
    return me != 0 && annotation.isMine() &&
           annotation.getOwner() == CQ::DocumentParticipant::ID::fromUser(me);
}

} // namespace

TLAnnotationItem::TLAnnotationItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_color(Theme::instance()->publicAnnotationColor())
{
    // Only an unbound item shows this frame: QML places a bound one from the kernel.
    const quint32 first = QRandomGenerator::global()->generate();
    const quint32 second = QRandomGenerator::global()->generate();
    // Each coordinate falls between 10 and 209: a random 345 gives 345 % 200 = 145, so 155. The
    // size is fixed at 50 by 50.
    m_annotationFrame = QRect(10 + int(second % 200), 10 + int(first % 200), 50, 50);
}

TLAnnotationItem::~TLAnnotationItem() = default;

TLDocumentController* TLAnnotationItem::controller() const
{
    return m_controller;
}

void TLAnnotationItem::updateKernelRect(QRect rect)
{
    // Without a bound annotation and a page of positive size the rectangle cannot be turned into
    // page fractions, so the call changes nothing, not even m_annotationFrame.
    const std::optional<QSizeF> page = boundPageSize();
    if (!page)
        return;
    // The QML frame already has this geometry: no annotationFrameChanged.
    m_annotationFrame = rect;
    const CQ::Rect fractions = EditorGeometry::kernelFromFrame(rect, *page);
    // A frame that lands where the kernel already has it (a click, a drag back to the start)
    // must not become an undo step.
    if (EditorGeometry::fuzzyEqual(fractions, m_annotation->getRect()))
        return;
    const CQ::Result result = m_annotation->setRect(fractions);
    if (result != CQ::Result::Ok)
        qDebug() << "TLAnnotationItem: setRect failed" << int(result);
}

bool TLAnnotationItem::requestEdit()
{
    // Subclasses call this first and may dereference annotation() once it has returned true.
    return m_annotation && fillableByMe(*m_annotation);
}

// The base has no content to store; subclasses with a value override this.
void TLAnnotationItem::storageDataInKernel() {}

// Emits even when the text is unchanged, unlike the guarded setters below, so code that depends on
// the signal firing only on a change cannot use this one.
void TLAnnotationItem::setKernelData(QString kernelData)
{
    m_kernelData = std::move(kernelData);
    emit kernelDataChanged();
}

void TLAnnotationItem::setType(AnnotationTypes type)
{
    if (m_type == type)
        return;
    m_type = type;
    emit typeChanged(type);
}

void TLAnnotationItem::setMargin(int margin)
{
    if (m_margin == margin)
        return;
    m_margin = margin;
    emit marginChanged(margin);
}

void TLAnnotationItem::setAnnotationFrame(QRect annotationFrame)
{
    if (m_annotationFrame == annotationFrame)
        return;
    m_annotationFrame = annotationFrame;
    emit annotationFrameChanged(annotationFrame);
}

void TLAnnotationItem::setAnnotationId(QString annotationId)
{
    if (m_annotationId == annotationId)
        return;
    m_annotationId = std::move(annotationId);
    // Announced before bind(), so listeners see the new id first and the values read from the
    // kernel afterwards.
    emit annotationIdChanged(m_annotationId);
    bind();
}

void TLAnnotationItem::setPageIndex(int pageIndex)
{
    if (m_pageIndex == pageIndex)
        return;
    m_pageIndex = pageIndex;
    emit pageIndexChanged(pageIndex);
}

void TLAnnotationItem::setIsNeedUpdate(bool isNeedUpdate)
{
    if (m_isNeedUpdate == isNeedUpdate)
        return;
    // The flag stays set during the refresh, so a nested write of true returns at the check above
    // instead of starting a second refresh. updateFromKernel() is virtual, so the subclass also
    // reloads its content.
    m_isNeedUpdate = isNeedUpdate;
    updateFrameFromKernel();
    updateFromKernel();
    // Reads false after every refresh, so the next true written by QML refreshes again.
    m_isNeedUpdate = false;
    emit isNeedUpdateChanged(false);
}

void TLAnnotationItem::setWidthRatio(float widthRatio)
{
    // The comparison is relative, about one part in 100000 for floats: 1.0 to 1.000001 is ignored,
    // 1.0 to 1.0001 is passed on. A stored 0 matches only another 0.
    if (qFuzzyCompare(m_widthRatio, widthRatio))
        return;
    m_widthRatio = widthRatio;
    emit widthRatioChanged(widthRatio);
}

void TLAnnotationItem::setHeightRatio(float heightRatio)
{
    if (qFuzzyCompare(m_heightRatio, heightRatio))
        return;
    m_heightRatio = heightRatio;
    emit heightRatioChanged(heightRatio);
}

void TLAnnotationItem::setColor(QColor color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged(color);
}

void TLAnnotationItem::setOwnerName(QString ownerName)
{
    if (m_ownerName == ownerName)
        return;
    m_ownerName = std::move(ownerName);
    emit ownerNameChanged(m_ownerName);
}

void TLAnnotationItem::setInitials(QString initials)
{
    if (m_initials == initials)
        return;
    m_initials = std::move(initials);
    emit initialsChanged(m_initials);
}

void TLAnnotationItem::setIsContentEditable(bool isContentEditable)
{
    if (m_isContentEditable == isContentEditable)
        return;
    m_isContentEditable = isContentEditable;
    emit isContentEditableChanged(isContentEditable);
}

void TLAnnotationItem::setIsEditable(bool isEditable)
{
    if (m_isEditable == isEditable)
        return;
    m_isEditable = isEditable;
    emit isEditableChanged(isEditable);
}

void TLAnnotationItem::setController(TLDocumentController* controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged(controller);
    // Covers the case where QML set the id first and bind() gave up for lack of a controller. An
    // item that is already bound is not looked up again.
    if (!m_annotation && !m_annotationId.isEmpty())
        bind();
}

void TLAnnotationItem::updateFromKernel()
{
    if (!m_annotation)
        return;
    // Filling the content and editing the field are separate rights, taken from different tests.
    setIsContentEditable(fillableByMe(*m_annotation));
    setIsEditable(m_annotation->isEditable());
    setIsPlaceholder(m_annotation->isEmpty());

    const CQ::DocumentParticipant::ID owner = m_annotation->getOwner();
    const std::shared_ptr<CQ::Document> document = m_controller ? m_controller->document() : nullptr;
    // The public colour is the fallback: it remains when there is no document, or when the owner
    // is neither the author nor a participant the manager can find.
    QColor color = Theme::instance()->publicAnnotationColor();
    if (document && owner == document->getAuthor().id) {
        color = Theme::instance()->authorAnnotationColor();
    } else if (document) {
        CQ::DocumentParticipant participant;
        const auto participants = document->getParticipantManager();
        if (participants && participants->getParticipantInfo(owner, participant) == CQ::Result::Ok)
            color = EditorGeometry::participantColor(participant.color);
    }
    setColor(color);

    QString first;
    QString last;
    QString third;
    // The user's own names come from the session, other owners' from the contacts. The third value
    // differs as well: the user name for oneself, the email for a contact.
    const std::int64_t me = signedInUser();
    if (me != 0 && owner == CQ::DocumentParticipant::ID::fromUser(me)) {
        const CQ::UserInfo user = CQ::TLAuthSession::userInfo();
        first = QString::fromStdString(user.firstName);
        last = QString::fromStdString(user.lastName);
        third = QString::fromStdString(user.userName);
    } else {
        try {
            const CQ::ContactInfo contact = CQ::Contacts::getInstance()->getContact(owner);
            first = QString::fromStdString(contact.firstName);
            last = QString::fromStdString(contact.lastName);
            third = QString::fromStdString(contact.email);
        } catch (const std::exception& error) {
            // Only after the contacts service is gone (process exit): no names.
            qDebug() << "TLAnnotationItem: no contacts:" << error.what();
        }
    }
    const EditorGeometry::OwnerNames names = EditorGeometry::ownerNames(first, last, third);
    setOwnerName(names.ownerName);
    setInitials(names.initials);
}

void TLAnnotationItem::updateFrameFromKernel()
{
    // Does nothing until the item is bound and its page has a size, so a later refresh is needed
    // to place a field whose page size was not known yet.
    const std::optional<QSizeF> page = boundPageSize();
    if (!page)
        return;
    // The inverse of updateKernelRect(): page fractions become a frame in the units of the page
    // size. An equal frame emits nothing, so QML does not lay the item out again.
    const QRect frame = EditorGeometry::frameFromKernel(m_annotation->getRect(), *page);
    if (frame == m_annotationFrame)
        return;
    m_annotationFrame = frame;
    emit annotationFrameChanged(frame);
}

void TLAnnotationItem::notifyAnnotationChanged()
{
    // Subclasses call this after a store attempt without checking the binding, so the check sits
    // here.
    if (!m_annotation || !m_controller)
        return;
    m_controller->onAnnotationChanged(CQ::EventKind::FieldChanged,
                                      QString::fromStdString(m_annotation->getID().toString()), false, -1);
}

std::optional<QSizeF> TLAnnotationItem::boundPageSize() const
{
    if (!m_annotation || !m_controller)
        return std::nullopt;
    const QSizeF page = m_controller->pageSize(m_pageIndex);
    // The geometry helpers scale by this size, so a page with a zero or negative side counts as
    // having none.
    if (page.width() <= 0 || page.height() <= 0)
        return std::nullopt;
    return page;
}

void TLAnnotationItem::bind()
{
    // Each early return leaves the item as it was. A missing controller is made up for by
    // setController(), which calls this again.
    if (!m_controller)
        return;
    const std::optional<CQ::Object::ID> id = EditorGeometry::fieldId(m_annotationId);
    if (!id)
        return;
    const std::shared_ptr<CQ::AnnotationStore> store = m_controller->annotationStore();
    if (!store)
        return;
    std::shared_ptr<CQ::Annotation> annotation;
    if (store->getAnnotation(*id, annotation) != CQ::Result::Ok || !annotation)
        return;
    m_annotation = std::move(annotation);
    std::uint32_t page = 0;
    // Must precede the frame update, because boundPageSize() looks the page up by m_pageIndex. If
    // the store gives no page, the index already set stays in use.
    if (store->getAnnotationPage(*id, page) == CQ::Result::Ok)
        m_pageIndex = int(page);
    updateFrameFromKernel();
    updateFromKernel();
}

void TLAnnotationItem::setIsPlaceholder(bool isPlaceholder)
{
    if (m_isPlaceholder == isPlaceholder)
        return;
    m_isPlaceholder = isPlaceholder;
    emit isPlaceholderChanged(isPlaceholder);
}
