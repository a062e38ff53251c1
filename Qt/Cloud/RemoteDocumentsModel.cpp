/*
 * Presents a list of RemoteDocumentData pointers as one flat column and keeps the selection in the
 * records' own flags, not in the model. Row lookups go through at(), which answers null outside
 * the list, so the calls taking an identifier can hand the row they find, or NotFound, straight to
 * the calls taking an index. Selection changes are announced through changed(), removal through
 * deleteAllDocuments(). When the list is borrowed, whoever else appends to it changes rowCount()
 * without a signal from here.
 */
#include "Cloud/RemoteDocumentsModel.h"

#include <QDebug>

RemoteDocumentsModel::RemoteDocumentsModel(QObject* parent)
    : RemoteDocumentsModel(parent, nullptr)
{}

RemoteDocumentsModel::RemoteDocumentsModel(QObject* parent, QList<RemoteDocumentData*>* documents)
    : QAbstractItemModel(parent)
    , m_documents(documents)
{
    // Only a list made here is marked as owned; the destructor must leave a borrowed one alone,
    // since its folder record deletes it.
    if (!m_documents) {
        m_documents = new QList<RemoteDocumentData*>();
        m_ownsList = true;
    }
}

RemoteDocumentsModel::~RemoteDocumentsModel()
{
    if (m_ownsList)
        delete m_documents;
}

QModelIndex RemoteDocumentsModel::index(int row, int column, const QModelIndex& parent) const
{
    // Refusing every valid parent is what keeps the model flat. The index carries only its row and
    // column, no record pointer, so data() looks the record up again.
    if (parent.isValid() || column != 0 || row < 0 || row >= m_documents->size())
        return {};
    return createIndex(row, column);
}

QModelIndex RemoteDocumentsModel::parent(const QModelIndex& /*child*/) const
{
    return {};
}

int RemoteDocumentsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_documents->size();
}

int RemoteDocumentsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant RemoteDocumentsModel::data(const QModelIndex& index, int role) const
{
    // An index kept from before a removal may name a row that is gone; at() then gives null and
    // the answer is an invalid QVariant.
    const RemoteDocumentData* const record = index.isValid() ? at(index.row()) : nullptr;
    if (!record)
        return {};
    switch (role) {
    case TitleRole:
        return record->title();
    case IconSourceRole:
        return record->iconSource();
    case IdRole:
        return record->id();
    case PathToFileOnHDDRole:
        return record->pathToFileOnHDD();
    case IsSelectedRole:
        return record->isSelected();
    case IsFolderRole:
        return record->isFolder();
    case DownloadProgressRole:
        return record->downloadProgress();
    case IsInDownloadingStateRole:
        return record->isInDownloadingState();
    case IsRootRole:
        // Derived from the parent link, so a listed record whose parent was never set also reads
        // as root.
        return record->parent() == nullptr;
    default:
        return {};
    }
}

QHash<int, QByteArray> RemoteDocumentsModel::roleNames() const
{
    return {{TitleRole, "title"},
            {IconSourceRole, "iconSource"},
            {IdRole, "id"},
            {PathToFileOnHDDRole, "pathToFileOnHDD"},
            {IsSelectedRole, "isSelected"},
            {IsFolderRole, "isFolder"},
            {DownloadProgressRole, "downloadProgress"},
            {IsInDownloadingStateRole, "isInDownloadingState"},
            {IsRootRole, "isRoot"}};
}

void RemoteDocumentsModel::deleteAllDocuments()
{
    // With no rows the range below would be 0 to -1, which beginRemoveRows() does not accept.
    if (m_documents->isEmpty())
        return;
    // The last row is inclusive: three records are announced as 0 to 2. Views must be told before
    // the list shrinks.
    beginRemoveRows({}, 0, m_documents->size() - 1);
    // Drops the pointers only; the records live on. On a borrowed list this empties the folder's
    // own children too.
    m_documents->clear();
    endRemoveRows();
    emit documentsListDidChange(m_documents);
}

QString RemoteDocumentsModel::documentIdAtIndex(int index) const
{
    const RemoteDocumentData* const record = at(index);
    return record ? record->id() : QString();
}

uint RemoteDocumentsModel::indexOfDocumentWithId(QString id) const
{
    for (int row = 0; row < m_documents->size(); ++row) {
        // Null entries are skipped, the comparison is case-sensitive and the first match wins.
        if (m_documents->at(row) && m_documents->at(row)->id() == id)
            return static_cast<uint>(row);
    }
    return NotFound;
}

bool RemoteDocumentsModel::isFolderAtIndex(int index) const
{
    const RemoteDocumentData* const record = at(index);
    return record && record->isFolder();
}

bool RemoteDocumentsModel::isFolderWithId(QString id) const
{
    // An unknown identifier becomes row 100500, which at() answers with null, so the result is
    // false. This holds while the list has at most 100500 rows; the other calls taking an
    // identifier rely on it too.
    return isFolderAtIndex(static_cast<int>(indexOfDocumentWithId(id)));
}

uint RemoteDocumentsModel::documentsCount() const
{
    return static_cast<uint>(m_documents->size());
}

void RemoteDocumentsModel::selectDocument(int index)
{
    // Clearing first keeps the selection single. Selecting a row that is already selected
    // therefore emits dataChanged for it twice, once cleared and once set.
    deselectAllDocuments();
    qDebug("selectDocument");
    RemoteDocumentData* const record = at(index);
    if (!record) {
        qDebug("Invalid index %d!", index);
        return;
    }
    record->setIsSelected(true);
    changed(index);
}

void RemoteDocumentsModel::deselectDocument(int index)
{
    qDebug("deselectDocument");
    RemoteDocumentData* const record = at(index);
    if (!record)
        return;
    record->setIsSelected(false);
    changed(index);
}

bool RemoteDocumentsModel::isDocumentSelected(int index) const
{
    const RemoteDocumentData* const record = at(index);
    return record && record->isSelected();
}

void RemoteDocumentsModel::selectDocumentWithId(QString id)
{
    selectDocument(static_cast<int>(indexOfDocumentWithId(id)));
}

void RemoteDocumentsModel::deselectDocumentWithId(QString id)
{
    deselectDocument(static_cast<int>(indexOfDocumentWithId(id)));
}

bool RemoteDocumentsModel::isDocumentSelectedWithId(QString id) const
{
    return isDocumentSelected(static_cast<int>(indexOfDocumentWithId(id)));
}

void RemoteDocumentsModel::deselectAllDocuments()
{
    for (int row = 0; row < m_documents->size(); ++row) {
        if (RemoteDocumentData* const record = m_documents->at(row)) {
            record->setIsSelected(false);
            changed(row);
        }
    }
}

QList<RemoteDocumentData*> RemoteDocumentsModel::getSelectedDocuments() const
{
    QList<RemoteDocumentData*> selected;
    // Walks the whole list because the flags sit in the records, where setIsSelected() can mark
    // several without passing through selectDocument().
    for (RemoteDocumentData* const record : *m_documents) {
        if (record && record->isSelected())
            selected.append(record);
    }
    return selected;
}

QString RemoteDocumentsModel::getFirstSelectedDocumentId() const
{
    for (const RemoteDocumentData* const record : *m_documents) {
        if (record && record->isSelected())
            return record->id();
    }
    return {};
}

RemoteDocumentData* RemoteDocumentsModel::at(int row) const
{
    // The bounds are tested before the access because QList::at() requires a valid position. The
    // entry itself may still be null, so callers check the result.
    return row >= 0 && row < m_documents->size() ? m_documents->at(row) : nullptr;
}

void RemoteDocumentsModel::changed(int row)
{
    // Callers have already found a record at this row, so the index is valid. No roles are named,
    // which tells views that all of them may have changed.
    const QModelIndex changedIndex = index(row, 0);
    emit dataChanged(changedIndex, changedIndex);
}
