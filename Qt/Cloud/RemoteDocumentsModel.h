#pragma once

#include "Cloud/RemoteDocumentData.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

/// The entries of the folder the cloud dialog shows, with single selection.
/// A flat list: rows only under the invalid parent, one column, no parents.
///
/// Built on a folder's children list it shows that list itself (not a copy):
/// the folder and the model stay in step. Built on null it makes and owns an
/// empty list of its own, and never attaches it to a record. The records
/// belong to the dialog's controller (see RemoteDocumentData).
///
/// Rows outside the list: getters answer empty, 100500, false or an invalid
/// QVariant; selectDocument() only clears the selection (and logs
/// "Invalid index %d!"); deselectDocument() does nothing.
/// GUI thread.
class RemoteDocumentsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles
    {
        TitleRole = Qt::UserRole + 1, // 257
        IconSourceRole,
        IdRole,
        PathToFileOnHDDRole,
        IsSelectedRole,
        IsFolderRole,
        DownloadProgressRole,
        IsInDownloadingStateRole,
        IsRootRole, // 265
    };

    /// What indexOfDocumentWithId() answers for an identifier not listed.
    static constexpr uint NotFound = 100500;

    /// An own empty list.
    explicit RemoteDocumentsModel(QObject* parent = nullptr);
    /// Shows `documents` (borrowed); null: an own empty list.
    RemoteDocumentsModel(QObject* parent, QList<RemoteDocumentData*>* documents);
    /// Deletes the own list, if any (never the records).
    ~RemoteDocumentsModel() override;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// 257 "title" ... 265 "isRoot".
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The list shown (borrowed or own).
    [[nodiscard]] QList<RemoteDocumentData*>* documents() const { return m_documents; }

    /// Removes every row (when there are any) and emits documentsListDidChange.
    Q_INVOKABLE void deleteAllDocuments();
    Q_INVOKABLE QString documentIdAtIndex(int index) const;
    Q_INVOKABLE uint indexOfDocumentWithId(QString id) const;
    Q_INVOKABLE bool isFolderAtIndex(int index) const;
    Q_INVOKABLE bool isFolderWithId(QString id) const;
    Q_INVOKABLE uint documentsCount() const;
    /// Clears every row's selection (dataChanged per row), then selects
    /// `index` (dataChanged for it) when it is a row.
    Q_INVOKABLE void selectDocument(int index);
    Q_INVOKABLE void deselectDocument(int index);
    Q_INVOKABLE bool isDocumentSelected(int index) const;
    Q_INVOKABLE void selectDocumentWithId(QString id);
    Q_INVOKABLE void deselectDocumentWithId(QString id);
    Q_INVOKABLE bool isDocumentSelectedWithId(QString id) const;
    Q_INVOKABLE void deselectAllDocuments();
    /// The selected records in row order (the records stay the tree's).
    Q_INVOKABLE QList<RemoteDocumentData*> getSelectedDocuments() const;
    /// The first selected row's identifier; empty when none is selected.
    Q_INVOKABLE QString getFirstSelectedDocumentId() const;

signals:
    void documentsListDidChange(QList<RemoteDocumentData*>* documentsList);

private:
    /// The record of `row`; null outside the list.
    [[nodiscard]] RemoteDocumentData* at(int row) const;
    void changed(int row);

    QList<RemoteDocumentData*>* m_documents = nullptr;
    bool m_ownsList = false;
};
