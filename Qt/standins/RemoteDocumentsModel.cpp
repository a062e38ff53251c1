/*
 * A list model that stays empty: zero rows for any parent, so views create no delegates, and no
 * role names to bind.
 */
#include "standins/RemoteDocumentsModel.h"

RemoteDocumentsModel::RemoteDocumentsModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int RemoteDocumentsModel::rowCount(const QModelIndex& /*parent*/) const
{
    return 0;
}

QVariant RemoteDocumentsModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

QHash<int, QByteArray> RemoteDocumentsModel::roleNames() const
{
    return {};
}
