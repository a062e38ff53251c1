/*
 * Serves suggestion rows to Qt views together with a multiple selection. The rows and the
 * selection are two vectors: the selection holds row numbers, not pointers, so replacing or
 * clearing the rows has to empty it too. Changes to the rows run between Qt's begin and end calls,
 * while changes to the selection alone end in selectionChanged(), which refreshes the affected
 * rows and then reports the new count.
 */
#include "Models/SuggestionListModel.h"

#include "Models/SuggestionModel.h"

#include <algorithm>

#include <QQmlEngine>
#include <QtDebug>

namespace {

// What the selection's debug line names: the number of a registered user,
// the address of a person known by e-mail.
QString identityText(const CQ::DocumentParticipant::ID& id)
{
    if (id.kind == CQ::DocumentParticipant::ID::EmailKind)
        return QString::fromStdString(id.email);
    return QString::number(id.userID);
}

} // namespace

SuggestionListModel::SuggestionListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

SuggestionListModel::~SuggestionListModel()
{
    // Still emits the reset and the count signal, so connected views drop their rows before the
    // vectors are destroyed.
    clearItems();
}

int SuggestionListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SuggestionListModel::data(const QModelIndex& index, int role) const
{
    // An index of another model is refused as well, because its row number would mean nothing in
    // m_rows.
    if (!index.isValid() || index.model() != this || index.parent().isValid() || index.column() != 0 ||
        index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const SuggestionModel& row = *m_rows[std::size_t(index.row())];
    switch (role) {
    case EmailRole:
        return row.email();
    case NameRole:
        return row.name();
    case AvatarUrlRole:
        return row.avatarURL();
    case IsSelectedRole: {
        // Searched linearly on each call; the vector keeps the order of selecting, so it cannot be
        // binary searched.
        const bool selected =
            std::find(m_selection.begin(), m_selection.end(), index.row()) != m_selection.end();
        if (selected)
            qDebug().noquote() << "isContains" << identityText(row.suggestionId());
        return selected;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> SuggestionListModel::roleNames() const
{
    return {{EmailRole, "email"},
            {NameRole, "name"},
            {AvatarUrlRole, "avatarUrl"},
            {IsSelectedRole, "isSelected"}};
}

void SuggestionListModel::addSuggestion(const CQ::DocumentParticipant::ID& suggestionId, const QString& email,
                                        const QString& name, const QString& avatarURL)
{
    // The new row's number is the size before the append: with three rows it is 3. Views must be
    // told that number before the vector grows.
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back(std::make_shared<SuggestionModel>(suggestionId, email, name, avatarURL));
    endInsertRows();
}

void SuggestionListModel::setSuggestions(const std::vector<SuggestionRow>& rows)
{
    // The new objects are made before the reset so the views see no half-built list.
    std::vector<std::shared_ptr<SuggestionModel>> fresh;
    fresh.reserve(rows.size());
    for (const auto& row : rows)
        fresh.push_back(
            std::make_shared<SuggestionModel>(row.suggestionId, row.email, row.name, row.avatarURL));

    beginResetModel();
    m_rows.swap(fresh);
    // Emptied inside the reset, because the old row numbers would otherwise mark unrelated new
    // rows as selected.
    m_selection.clear();
    endResetModel();
    emit selectedItemsCountChanged(0);
    // The old rows go last, after the views let go of them.
}

int SuggestionListModel::indexOfSuggestion(const CQ::DocumentParticipant::ID& suggestionId) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->suggestionId() == suggestionId)
            return int(i);
    }
    return -1;
}

std::vector<CQ::DocumentParticipant::ID> SuggestionListModel::selectedIds() const
{
    std::vector<CQ::DocumentParticipant::ID> ids;
    ids.reserve(m_selection.size());
    // Row numbers are used unchecked, relying on the selection holding only existing rows. A
    // selection of 2, 0, 2 yields the identities of rows 2, 0 and 2 again.
    for (const int row : m_selection)
        ids.push_back(m_rows[std::size_t(row)]->suggestionId());
    return ids;
}

SuggestionModel* SuggestionListModel::rowAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    // The pointer is borrowed: it stays good only while the list, or another shared owner, holds
    // the row.
    return m_rows[std::size_t(row)].get();
}

bool SuggestionListModel::isItemSelected(int index)
{
    // hasIndex() accepts 0 to rowCount() - 1, so a negative number or any number on an empty list
    // ends here.
    if (!hasIndex(index, 0)) {
        qDebug("Invalid index %d!", index);
        return false;
    }
    return std::find(m_selection.begin(), m_selection.end(), index) != m_selection.end();
}

void SuggestionListModel::selectContact(int index)
{
    qDebug("select item with index %d", index);
    if (!hasIndex(index, 0)) {
        qDebug("Invalid index %d!", index);
        return;
    }
    m_selection.push_back(index);
    selectionChanged(index, index);
}

void SuggestionListModel::deselectContact(int index)
{
    qDebug("deselect item with index %d", index);
    if (!hasIndex(index, 0)) {
        qDebug("Invalid index %d!", index);
        return;
    }
    // Only one entry goes: deselecting 4 in 4, 1, 4 leaves 1, 4, and row 4 still counts as
    // selected. The signals follow even if nothing was found.
    const auto found = std::find(m_selection.begin(), m_selection.end(), index);
    if (found != m_selection.end())
        m_selection.erase(found);
    selectionChanged(index, index);
}

void SuggestionListModel::selectAll()
{
    const int rows = int(m_rows.size());
    // Starting from empty drops earlier duplicates and the earlier order of selecting.
    m_selection.clear();
    for (int row = 0; row < rows; ++row)
        m_selection.push_back(row);
    // On an empty list this passes 0 and -1, which selectionChanged() treats as no rows to
    // refresh.
    selectionChanged(0, rows - 1);
}

void SuggestionListModel::deselectAll()
{
    m_selection.clear();
    // The whole list is refreshed, whichever rows had been selected.
    selectionChanged(0, int(m_rows.size()) - 1);
}

QVariant SuggestionListModel::objectAt(int index)
{
    SuggestionModel* row = rowAt(index);
    if (!row)
        return {};
    // The list owns its rows: QML's wrapper must never delete one.
    QQmlEngine::setObjectOwnership(row, QQmlEngine::CppOwnership);
    // Stored as QObject*, the same type addSuggestionObject() reads back, so a row can be handed
    // from one list to another.
    return QVariant::fromValue<QObject*>(row);
}

void SuggestionListModel::clearItems()
{
    qDebug("clear");
    beginResetModel();
    // The rows go when this returns, after the views have let go of them.
    auto dropped = std::move(m_rows);
    m_rows.clear();
    m_selection.clear();
    endResetModel();
    emit selectedItemsCountChanged(0);
}

void SuggestionListModel::addSuggestionObject(QVariant data)
{
    // The cast gives null for a null object as well as for one of another class. The new row
    // copies the values, so later changes to the source do not reach it.
    const auto* source = qobject_cast<const SuggestionModel*>(data.value<QObject*>());
    if (!source)
        return;
    addSuggestion(source->suggestionId(), source->email(), source->name(), source->avatarURL());
}

void SuggestionListModel::selectionChanged(int first, int last)
{
    // The empty role list tells views that any role may have changed. The guard keeps an empty
    // range from producing invalid indexes.
    if (first <= last)
        emit dataChanged(index(first), index(last), {});
    emit selectedItemsCountChanged(int(m_selection.size()));
}
