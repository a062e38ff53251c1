#pragma once

#include <QAbstractListModel>
#include <QObject>

// Stand-ins until the editor issue replaces them: the models and helpers the
// editor's QML names; the list models are empty and nothing is recorded, as
// nothing calls them. GUI thread.

class TLAnnotationListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TLAnnotationListModel(QObject* parent = nullptr);
    /// 0.
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// Invalid.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
};

class SuggestionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit SuggestionListModel(QObject* parent = nullptr);
    /// 0.
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// Invalid.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
};

class SuggestionModel : public QObject
{
    Q_OBJECT

public:
    explicit SuggestionModel(QObject* parent = nullptr);
};
