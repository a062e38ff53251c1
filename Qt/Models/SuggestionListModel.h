#pragma once

#include "records/DocumentParticipant.h"

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVariant>

class SuggestionModel;

/// One row as an owner hands it in.
struct SuggestionRow
{
    CQ::DocumentParticipant::ID suggestionId;
    QString email;
    QString name;
    QString avatarURL;
};

/// An ordered list of suggested contacts with a multiple selection, for the
/// participants step, the signer choice and QML's own filtered copies.
///
/// Rows are only appended or all replaced at once, so selected row numbers
/// are never renumbered; the selection keeps the order of selecting and may
/// name a row twice. Every change of the selection, every clear and every
/// replacement ends with selectedItemsCountChanged(the selection's length).
/// Invalid row numbers change nothing and log "Invalid index %d!".
///
/// Rows are SuggestionModel objects owned by the list (no parent); objectAt()
/// hands QML the row object itself with C++ ownership (QML's guarded
/// wrapper reads null once the list dropped it). GUI thread only.
/// Not final: QML's registration derives from registered types.
class SuggestionListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int selectedItemsCount READ getSelectedItemsCount NOTIFY selectedItemsCountChanged)

public:
    enum Roles
    {
        EmailRole = Qt::UserRole, // 256
        NameRole,
        AvatarUrlRole,
        IsSelectedRole, // 259
    };

    explicit SuggestionListModel(QObject* parent = nullptr);
    /// clearItems().
    ~SuggestionListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// The role's value; invalid for an invalid index, a row outside the list,
    /// a child index or another role.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// One row at the end (one insert notification); the selection stays.
    void addSuggestion(const CQ::DocumentParticipant::ID& suggestionId, const QString& email,
                       const QString& name, const QString& avatarURL);
    /// One reset to exactly `rows`, in order; the selection is emptied.
    void setSuggestions(const std::vector<SuggestionRow>& rows);
    /// The first row of that identity (same kind; number or e-mail bytes); -1.
    [[nodiscard]] int indexOfSuggestion(const CQ::DocumentParticipant::ID& suggestionId) const;
    /// The selected rows' identities, one per selection entry, in selection order.
    [[nodiscard]] std::vector<CQ::DocumentParticipant::ID> selectedIds() const;
    /// The row's object for C++ callers; null outside the rows.
    [[nodiscard]] SuggestionModel* rowAt(int row) const;

    Q_INVOKABLE bool isItemSelected(int index);
    /// Appends `index` to the selection (also when already there).
    Q_INVOKABLE void selectContact(int index);
    /// Removes the first occurrence of `index` from the selection.
    Q_INVOKABLE void deselectContact(int index);
    /// The selection becomes exactly 0 .. rows-1.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE int getSelectedItemsCount() const { return int(m_selection.size()); }
    /// The row's object (QObject*, C++ ownership); an invalid variant outside the rows.
    Q_INVOKABLE QVariant objectAt(int index);
    /// One reset to no rows and no selection, then selectedItemsCountChanged(0).
    Q_INVOKABLE void clearItems();
    /// A copy of a SuggestionModel (held as QObject* or SuggestionModel*) as a
    /// new row at the end; anything else adds nothing.
    Q_INVOKABLE void addSuggestionObject(QVariant data);

signals:
    void selectedItemsCountChanged(int selectedItemsCount);

private:
    void selectionChanged(int first, int last);

    std::vector<std::shared_ptr<SuggestionModel>> m_rows;
    std::vector<int> m_selection;
};
