/*
 * Holds the fields of one page as rows for QML and tells which of them belong to the signed-in
 * user. setPageIndex() rebuilds the rows from the controller's store; the add, mark and remove
 * operations then change single rows, found by identifier text. Kind and owner are copied when a
 * row is made, so a later change in the store does not reach an existing row. Set the controller
 * before the page index, since setting it loads nothing.
 */
#include "Editor/TLAnnotationListModel.h"

#include "Editor/EditorGeometry.h"
#include "Editor/TLDocumentController.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "session/Session.h"

#include <cstdint>
#include <optional>

#include <QtDebug>

namespace {

/// The store's annotation for an identifier text; null for an unknown or malformed one.
std::shared_ptr<CQ::Annotation> lookUp(const CQ::AnnotationStore& store, const QString& text)
{
    const std::optional<CQ::Object::ID> id = EditorGeometry::fieldId(text);
    std::shared_ptr<CQ::Annotation> annotation;
    // The missing identifier is tested first, so a malformed text never reaches the dereference or
    // the store.
    if (!id || store.getAnnotation(*id, annotation) != CQ::Result::Ok)
        return nullptr;
    return annotation;
}

} // namespace

TLAnnotationListModel::TLAnnotationListModel(QObject* parent)
    : QAbstractListModel(parent)
{
    std::int64_t userId = 0;
    // 0 stands for nobody signed in, and isMine() then matches no owner.
    if (CQ::Session::getUserID(userId) != CQ::Result::Ok)
        userId = 0;
    m_me = CQ::DocumentParticipant::ID::fromUser(userId);
}

void TLAnnotationListModel::setController(TLDocumentController* controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged(controller);
}

int TLAnnotationListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent must report 0 rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TLAnnotationListModel::data(const QModelIndex& index, int role) const
{
    // get() relies on this check: a row out of range yields invalid values, not an access past the
    // vector.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 ||
        index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    // Kinds 3 (text) and 4 (date) share the text delegate; the other kinds are shown by the image
    // delegate.
    case QmlFileRole:
        return row.annotationType == 3 || row.annotationType == 4 ? QStringLiteral("TLTextAnnotation.qml")
                                                                  : QStringLiteral("TLImageAnnotation.qml");
    case AnnotationTypeRole:
        return row.annotationType;
    case AnnotationIdRole:
        return row.annotationId;
    case IsNeedUpdateRole:
        return row.isNeedUpdate;
    case IsMyAnnotationRole:
        return isMine(row.owner);
    default:
        return {};
    }
}

QVariant TLAnnotationListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    return orientation == Qt::Horizontal ? QStringLiteral("Column %1").arg(section)
                                         : QStringLiteral("Row %1").arg(section);
}

QHash<int, QByteArray> TLAnnotationListModel::roleNames() const
{
    return {
        {QmlFileRole, "qmlFile"},
        {AnnotationTypeRole, "annotationType"},
        {AnnotationIdRole, "annotationId"},
        {IsNeedUpdateRole, "isNeedUpdate"},
        {IsMyAnnotationRole, "isMyAnnotation"},
    };
}

QVariantMap TLAnnotationListModel::get(int row) const
{
    // The map has a key for each role even when the row does not exist; the values are then
    // invalid.
    QVariantMap map;
    const QModelIndex at = index(row, 0);
    const auto names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    return map;
}

bool TLAnnotationListModel::checkForMyAnnotations(int page) const
{
    const auto store = m_controller ? m_controller->annotationStore() : nullptr;
    if (!store || page < 0)
        return false;
    // Asks the store, not m_rows, so the page need not be the loaded one and the owners are
    // current. An annotation that cannot be read is skipped.
    std::vector<CQ::Object::ID> ids;
    if (store->getAnnotationIDsOnPage(static_cast<std::uint32_t>(page), ids) != CQ::Result::Ok)
        return false;
    for (const CQ::Object::ID& id : ids) {
        std::shared_ptr<CQ::Annotation> annotation;
        if (store->getAnnotation(id, annotation) == CQ::Result::Ok && annotation &&
            isMine(annotation->getOwner()))
            return true;
    }
    return false;
}

bool TLAnnotationListModel::addAnnotation(const QString& annotationId)
{
    // A second row for the same identifier is refused. The field's page is not compared with
    // m_pageIndex, so the caller passes fields of the shown page.
    if (rowOf(annotationId) >= 0)
        return false;
    const auto store = m_controller ? m_controller->annotationStore() : nullptr;
    const auto annotation = store ? lookUp(*store, annotationId) : nullptr;
    if (!annotation)
        return false;
    const int at = static_cast<int>(m_rows.size());
    // New rows go to the end: with 3 rows present, first and last are both 3. The vector may
    // change only between the begin and end calls, or attached views lose count.
    beginInsertRows({}, at, at);
    m_rows.push_back(Row{annotation->getType(), annotationId, false, annotation->getOwner()});
    endInsertRows();
    return true;
}

bool TLAnnotationListModel::markNeedUpdate(const QString& annotationId)
{
    const int at = rowOf(annotationId);
    if (at < 0)
        return false;
    // Never reset here: the field item clears its own flag after each refresh, and every
    // announcement writes true to it again, so each event refreshes the field once.
    m_rows[static_cast<std::size_t>(at)].isNeedUpdate = true;
    const QModelIndex changed = index(at, 0);
    emit dataChanged(changed, changed, {IsNeedUpdateRole});
    return true;
}

bool TLAnnotationListModel::removeAnnotation(const QString& annotationId)
{
    const int at = rowOf(annotationId);
    if (at < 0)
        return false;
    beginRemoveRows({}, at, at);
    m_rows.erase(m_rows.begin() + at);
    endRemoveRows();
    return true;
}

void TLAnnotationListModel::setPageIndex(int pageIndex)
{
    // Set before the rows change, so a slot run by the row signals already reads the new page.
    m_pageIndex = pageIndex;
    // With no rows the last index would be -1, below the first, a range beginRemoveRows() does not
    // accept.
    if (!m_rows.empty()) {
        beginRemoveRows({}, 0, static_cast<int>(m_rows.size()) - 1);
        m_rows.clear();
        endRemoveRows();
    }
    const auto store = m_controller ? m_controller->annotationStore() : nullptr;
    // The sign is checked before the cast, which would turn -1 into 4294967295. A negative page
    // simply leaves the list empty.
    if (store && pageIndex >= 0) {
        std::vector<CQ::Object::ID> ids;
        std::vector<Row> rows;
        bool failed =
            store->getAnnotationIDsOnPage(static_cast<std::uint32_t>(pageIndex), ids) != CQ::Result::Ok;
        // Rows are gathered aside so that views see one insertion. The first unreadable annotation
        // ends the loading but keeps what came before it: if the third of five fails, two rows are
        // shown.
        for (std::size_t i = 0; !failed && i < ids.size(); ++i) {
            std::shared_ptr<CQ::Annotation> annotation;
            if (store->getAnnotation(ids[i], annotation) != CQ::Result::Ok || !annotation) {
                failed = true;
                break;
            }
            rows.push_back(Row{annotation->getType(), QString::fromStdString(ids[i].toString()), false,
                               annotation->getOwner()});
        }
        if (!rows.empty()) {
            beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
            m_rows = std::move(rows);
            endInsertRows();
        }
        if (failed)
            qDebug() << "*Annotations loading error";
    }
    // Emitted for an equal index too, because the rows were reloaded.
    emit pageIndexChanged(pageIndex);
}

int TLAnnotationListModel::rowOf(const QString& annotationId) const
{
    // Compares exact text, letter case included, so callers must spell an identifier as the row
    // holds it; setPageIndex() stores the form that toString() gives.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].annotationId == annotationId)
            return static_cast<int>(i);
    }
    return -1;
}

// Testing m_me.userID first keeps an owner numbered 0 from matching when nobody is signed in.
bool TLAnnotationListModel::isMine(const CQ::DocumentParticipant::ID& owner) const
{
    // An e-mail owner is never the signed-in user, whatever the address.
    return m_me.userID != 0 && owner.kind == CQ::DocumentParticipant::ID::UserKind && owner == m_me;
}
