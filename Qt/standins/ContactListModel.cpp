/*
 * Presents a list without rows or roles, whatever index is asked about, so an attached view has
 * nothing to draw.
 */
#include "standins/ContactListModel.h"

ContactListModel::ContactListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int ContactListModel::rowCount(const QModelIndex& /*parent*/) const
{
    return 0;
}

QVariant ContactListModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

QHash<int, QByteArray> ContactListModel::roleNames() const
{
    return {};
}
