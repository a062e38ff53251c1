#pragma once

#include "records/Document.h"
#include "standins/DocumentRow.h"

#include <vector>

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>

/// Stand-in until the lists issue replaces it: the rows of the documents
/// list as QML reads them (role 257 "name"); records nothing, as it only
/// holds values. GUI thread.
class DocumentItemModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int NameRole = Qt::UserRole + 1; // 257

    explicit DocumentItemModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// {257: "name"}.
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }

    /// Replaces the rows (a reset); an equal list changes nothing.
    void setRows(std::vector<DocumentRow> rows);
    /// The row's document; null outside the rows.
    [[nodiscard]] CQ::Document::ID documentId(int row) const;

signals:
    void countChanged(int count);

private:
    std::vector<DocumentRow> m_rows;
};
