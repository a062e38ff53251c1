#pragma once

#include <QAbstractListModel>
#include <QObject>

// Stand-ins until the editor's later issues replace them: the suggestion models the editor's
// QML names; the list model is empty and nothing is recorded, as nothing calls them. GUI
// thread.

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
