/*
 * Serves id and name pairs to Qt views as a flat list, with the name as the one readable role. The
 * rows change only in setRows, which swaps the whole vector inside a model reset and stays silent
 * when the new list equals the old. Ids are not exposed as a role; documentId looks them up by
 * row.
 */
#include "standins/DocumentItemModel.h"

#include <algorithm>
#include <utility>

namespace {

bool sameRows(const std::vector<DocumentRow>& a, const std::vector<DocumentRow>& b)
{
    // The four-iterator form also compares lengths, so a list that is merely a prefix of the other
    // counts as different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DocumentRow& x, const DocumentRow& y) {
        return x.id == y.id && x.name == y.name;
    });
}

} // namespace

DocumentItemModel::DocumentItemModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int DocumentItemModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant DocumentItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
        index.row() >= count() || role != NameRole)
        return {};
    return m_rows[static_cast<std::size_t>(index.row())].name;
}

QHash<int, QByteArray> DocumentItemModel::roleNames() const
{
    return {{NameRole, QByteArrayLiteral("name")}};
}

void DocumentItemModel::setRows(std::vector<DocumentRow> rows)
{
    if (sameRows(m_rows, rows))
        return;
    // Taken before the move, as count() reads m_rows: replacing 3 rows with 3 renamed ones resets
    // the model but emits no countChanged.
    const int before = count();
    // A whole reset, also when only some rows differ: the list is replaced
    // by a fresh query result, and views reload a few dozen names at once.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        emit countChanged(count());
}

CQ::Document::ID DocumentItemModel::documentId(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_rows[static_cast<std::size_t>(row)].id;
}
