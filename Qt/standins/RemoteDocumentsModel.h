#pragma once

#include <QAbstractListModel>
#include <QHash>

/// Stand-in until the cloud issue replaces it: the cloud dialog's list, empty (no rows,
/// no roles); nothing is recorded, as nothing calls it. GUI thread.
class RemoteDocumentsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit RemoteDocumentsModel(QObject* parent = nullptr);

    /// 0.
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// Invalid.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// None.
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};
