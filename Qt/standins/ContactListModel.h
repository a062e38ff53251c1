#pragma once

#include <QAbstractListModel>
#include <QHash>

/// Stand-in until the contacts issue replaces it: the contacts screen's list, empty (no rows,
/// no roles); nothing is recorded, as nothing calls it. GUI thread.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit ContactListModel(QObject* parent = nullptr);

    /// 0.
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// Invalid.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// None.
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};
