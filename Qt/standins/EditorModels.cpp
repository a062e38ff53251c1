#include "standins/EditorModels.h"

TLAnnotationListModel::TLAnnotationListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int TLAnnotationListModel::rowCount(const QModelIndex& /*parent*/) const
{
    return 0;
}

QVariant TLAnnotationListModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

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
