#pragma once

#include "Cloud/RemoteDocumentData.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

/// The cloud dialog's breadcrumb: the folders from the root's child down to
/// the folder shown (empty at the root). Holds its own list of pointers to
/// records the dialog's controller owns. A flat list like
/// RemoteDocumentsModel; rows outside the list answer empty.
/// GUI thread.
class FolderPathModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles
    {
        TitleRole = Qt::UserRole + 1, // 257
        IdRole,                       // 258
    };

    explicit FolderPathModel(QObject* parent = nullptr);
    /// A copy of `folders`.
    FolderPathModel(QObject* parent, const QList<RemoteDocumentData*>& folders);

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// 257 "title", 258 "id".
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<RemoteDocumentData*>& folders() const { return m_folders; }

    /// Removes every row (when there are any) and emits foldersListDidChange.
    Q_INVOKABLE void deleteAllFolders();
    Q_INVOKABLE QString folderIdAtIndex(int index) const;
    Q_INVOKABLE uint foldersCount() const;
    /// Appends `folderDataToAdd` (borrowed; null is refused) and emits
    /// foldersListDidChange.
    Q_INVOKABLE void addFolder(RemoteDocumentData* folderDataToAdd);

signals:
    void foldersListDidChange(QList<RemoteDocumentData*> foldersList);

private:
    QList<RemoteDocumentData*> m_folders;
};
