/*
 * Gives the editor's suggestion types an empty list model: no rows, and an invalid value for every
 * index and role.
 */
#include "standins/EditorModels.h"

SuggestionListModel::SuggestionListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int SuggestionListModel::rowCount(const QModelIndex& /*parent*/) const
{
    return 0;
}

QVariant SuggestionListModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

SuggestionModel::SuggestionModel(QObject* parent)
    : QObject(parent)
{}
