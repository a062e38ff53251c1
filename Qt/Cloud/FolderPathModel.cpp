/*
 * Shows a list of borrowed folder pointers as a one-column model in which the row number is the
 * list index. Views read through index() and data(), while addFolder() and deleteAllFolders()
 * change the list between the begin and end calls that attached views rely on, then emit the whole
 * new list.
 */
#include "Cloud/FolderPathModel.h"

FolderPathModel::FolderPathModel(QObject* parent)
    : QAbstractItemModel(parent)
{}

FolderPathModel::FolderPathModel(QObject* parent, const QList<RemoteDocumentData*>& folders)
    : QAbstractItemModel(parent)
    , m_folders(folders)
{}

QModelIndex FolderPathModel::index(int row, int column, const QModelIndex& parent) const
{
    // A valid parent is refused because rows have no children; this keeps the model flat.
    if (parent.isValid() || column != 0 || row < 0 || row >= m_folders.size())
        return {};
    return createIndex(row, column);
}

QModelIndex FolderPathModel::parent(const QModelIndex& /*child*/) const
{
    return {};
}

int FolderPathModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_folders.size();
}

int FolderPathModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant FolderPathModel::data(const QModelIndex& index, int role) const
{
    // A null entry can come in with the constructor's list, as only addFolder() filters them; it
    // answers like a missing row.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_folders.size() || !m_folders.at(index.row()))
        return {};
    const RemoteDocumentData* const folder = m_folders.at(index.row());
    switch (role) {
    case TitleRole:
        return folder->title();
    case IdRole:
        return folder->id();
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderPathModel::roleNames() const
{
    return {{TitleRole, "title"}, {IdRole, "id"}};
}

void FolderPathModel::deleteAllFolders()
{
    if (m_folders.isEmpty())
        return;
    // The last row is inclusive: three folders give 0 to 2. An empty list would give 0 to -1,
    // hence the early return. The records themselves are not deleted.
    beginRemoveRows({}, 0, m_folders.size() - 1);
    m_folders.clear();
    endRemoveRows();
    emit foldersListDidChange(m_folders);
}

QString FolderPathModel::folderIdAtIndex(int index) const
{
    if (index < 0 || index >= m_folders.size() || !m_folders.at(index))
        return {};
    return m_folders.at(index)->id();
}

uint FolderPathModel::foldersCount() const
{
    return static_cast<uint>(m_folders.size());
}

void FolderPathModel::addFolder(RemoteDocumentData* folderDataToAdd)
{
    if (!folderDataToAdd)
        return;
    const int row = m_folders.size();
    beginInsertRows({}, row, row);
    m_folders.append(folderDataToAdd);
    endInsertRows();
    emit foldersListDidChange(m_folders);
}
