/*
 * Serves a flat list of document identifiers to views and answers for each row from a cache that a
 * worker fills on demand. A question about a row not read yet queues a read; the reader posts its
 * rows back to the model's thread, where applyRows() stores them and emits dataChanged(), so that
 * views ask again. Cache, selection and refreshes go by identifier, not by row, and so outlast
 * moves and resets. The selection lives in an ordered list and a set that must change together.
 * The row index and the selection summary are derived, and are rebuilt when asked for after their
 * valid flags drop.
 */
#include "Lists/DocumentItemModel.h"

#include "Lists/DocumentListWorker.h"
#include "Lists/DocumentRowSource.h"
#include "Lists/KernelDocumentRowSource.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>

namespace {

// True for the roles that have no answer until the document has been read. The others go on to the
// switch in data(), since the selection decides them. The test leans on the order of the role
// numbers: a new role for a document's own fact, numbered from OpenEnabledRole up, would skip
// emptyValue().
bool ownValueRole(int role)
{
    return role != DocumentItemModel::SelectedRole && role < DocumentItemModel::OpenEnabledRole;
}

// Adds `role` to those a pending announcement names; an empty list names
// every role already.
void announceAlso(QVector<int>& announced, int role)
{
    // Appending to an empty list would narrow "every role" to this single one.
    if (!announced.isEmpty() && !announced.contains(role))
        announced.append(role);
}

// What a row answers before its first read: the empty value of the role's
// type, so QML bindings keep their types.
QVariant emptyValue(int role)
{
    switch (role) {
    case DocumentItemModel::CreationDateRole:
        return QDateTime();
    case DocumentItemModel::UnreadRole:
    case DocumentItemModel::HasErrorsRole:
    case DocumentItemModel::DownloadingRole:
    case DocumentItemModel::DownloadedRole:
        return false;
    case DocumentItemModel::ContentLoadingProgressRole:
        return 0.0;
    default:
        return QString();
    }
}

// The facts of a document handed in, for the signed-in user.
DocumentRow readHandedIn(const std::shared_ptr<CQ::Document>& document)
{
    // Reads at once on the calling thread, past both the worker and the cache, so the answer does
    // not depend on the document being in the list.
    return KernelDocumentRowSource::readDocument(document, KernelDocumentRowSource::signedInUser());
}

} // namespace

DocumentItemModel::DocumentItemModel(QObject* parent)
    : QAbstractItemModel(parent)
{}

DocumentItemModel::~DocumentItemModel() = default;

void DocumentItemModel::attach(DocumentListWorker* worker, std::shared_ptr<DocumentRowSource> source)
{
    // Without a worker the model still works as a plain list: queueRead() returns at once and
    // unread rows keep their empty values.
    m_worker = worker;
    m_source = std::move(source);
    if (!m_worker || !m_source)
        return;
    // The reader holds the source, not the model: the model may go while a
    // batch is read (its owner stops the worker first, but the posted rows
    // can still be in the event queue), so the rows go to a guarded pointer.
    QPointer<DocumentItemModel> self(this);
    m_worker->setReader([self, source = m_source](const std::vector<CQ::Document::ID>& ids) {
        std::vector<DocumentRow> rows;
        rows.reserve(ids.size());
        for (const auto& id : ids)
            rows.push_back(source->read(id));
        // Queued, so applyRows() runs from the model's own event loop and not inside the data()
        // call that asked for the read.
        QMetaObject::invokeMethod(
            self.data(),
            [self, rows = std::move(rows)] {
                if (self)
                    self->applyRows(rows);
            },
            Qt::QueuedConnection);
    });
}

QModelIndex DocumentItemModel::index(int row, int column, const QModelIndex& parent) const
{
    // Row and column are not checked here; data() checks them on the index it is given.
    return parent.isValid() ? QModelIndex() : createIndex(row, column);
}

QModelIndex DocumentItemModel::parent(const QModelIndex&) const
{
    return {};
}

int DocumentItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int DocumentItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant DocumentItemModel::data(const QModelIndex& index, int role) const
{
    // The role test takes NameRole as the lowest number and TransferFailureRole as the highest; a
    // role added outside that range would get an invalid value.
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
        index.row() >= count() || role < NameRole || role > TransferFailureRole)
        return {};

    const CQ::Document::ID& id = m_rows.at(index.row());
    // The first question about a row creates its entry and queues its read, so rows no one asks
    // about cost nothing.
    CacheEntry& entry = entryOf(id);
    if (!entry.read) {
        if (ownValueRole(role))
            return emptyValue(role);
    } else {
        // Refreshed rows are read again, unreadable ones too: a document that
        // could not be got (between two sessions) shows once it can.
        if (entry.stale && !entry.pending)
            queueRead(id, entry);
        // An unreadable row gives an invalid value for each role, the selected and menu ones
        // included, until a later read finds it valid. A stale row that is valid goes on answering
        // with its old values while the new read is out.
        if (!entry.row.valid)
            return {};
    }

    const DocumentRow& row = entry.row;
    switch (role) {
    case NameRole:
        return row.name;
    case CreationDateRole:
        return QDateTime::fromSecsSinceEpoch(row.creationTime);
    case StateRole:
        return DocumentRow::stateText(row.state, row.waitingForMe);
    case UnreadRole:
        return row.unread;
    case HasErrorsRole:
        return row.hasErrors;
    case TransferFailureRole:
        return row.transferFailure;
    case PreviewRole:
        return previewThere(id, entry) ? row.previewPath : QString();
    case StateSourceRole:
        return DocumentRow::stateImage(row.state, row.hasErrors);
    case ContentLoadingProgressRole:
        return row.progress;
    case SelectedRole:
        return m_selected.count(id) > 0;
    case DownloadingRole:
        return DocumentRow::downloading(row.contentFlags);
    case DownloadedRole:
        return row.local;
    case OpenEnabledRole:
        // From here on the menu roles describe the whole selection, so the row asked about makes
        // no difference to the answer.
        return m_selection.size() == 1;
    case RenameEnabledRole:
        return summary().rename;
    case ArchiveEnabledRole:
        return summary().archive;
    case ExportEnabledRole:
        return summary().exportable;
    case EmailEnabledRole:
        return false;
    case DeleteEnabledRole:
        return summary().deletable;
    default: // copy, template, use
        return true;
    }
}

QHash<int, QByteArray> DocumentItemModel::roleNames() const
{
    // QML delegates bind to these names; a changed name breaks its bindings at run time, not at
    // build time.
    return {
        {NameRole, QByteArrayLiteral("name")},
        {CreationDateRole, QByteArrayLiteral("creationDate")},
        {StateRole, QByteArrayLiteral("state")},
        {UnreadRole, QByteArrayLiteral("unread")},
        {HasErrorsRole, QByteArrayLiteral("hasErrors")},
        {TransferFailureRole, QByteArrayLiteral("transferFailure")},
        {PreviewRole, QByteArrayLiteral("preview")},
        {StateSourceRole, QByteArrayLiteral("stateSource")},
        {ContentLoadingProgressRole, QByteArrayLiteral("contentLoadingProgress")},
        {SelectedRole, QByteArrayLiteral("selected")},
        {DownloadingRole, QByteArrayLiteral("downloading")},
        {DownloadedRole, QByteArrayLiteral("downloaded")},
        {OpenEnabledRole, QByteArrayLiteral("openEnabled")},
        {RenameEnabledRole, QByteArrayLiteral("renameEnabled")},
        {ArchiveEnabledRole, QByteArrayLiteral("archiveEnabled")},
        {ExportEnabledRole, QByteArrayLiteral("exportEnabled")},
        {EmailEnabledRole, QByteArrayLiteral("emailEnabled")},
        {CopyEnabledRole, QByteArrayLiteral("copyEnabled")},
        {TemplateEnabledRole, QByteArrayLiteral("templateEnabled")},
        {DeleteEnabledRole, QByteArrayLiteral("deleteEnabled")},
        {UseEnabledRole, QByteArrayLiteral("useEnabled")},
    };
}

void DocumentItemModel::clearAll()
{
    // Taken before the reset wipes them. Both signals go out after endResetModel(), so their
    // handlers find the model already empty.
    const int before = count();
    const bool hadSelection = !m_selection.isEmpty();
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    m_rowOfValid = false;
    m_cache.clear();
    m_selection.clear();
    m_selected.clear();
    m_anchor = -1;
    m_summary.valid = false;
    endResetModel();
    if (before != 0)
        emit countChanged(0);
    if (hadSelection)
        emitCount();
}

const DocumentRow* DocumentItemModel::cachedRow(const CQ::Document::ID& id) const
{
    // Unlike entryOf(), this queues no read and creates no entry. Null means not read yet, while
    // an unreadable document gives a row whose `valid` is false. The pointer leads into the cache,
    // so it must not be kept past a change of the model.
    const auto found = m_cache.find(id);
    return found != m_cache.end() && found->second.read ? &found->second.row : nullptr;
}

std::pair<int, int> DocumentItemModel::shiftRange(int anchor, int index, int rowCount)
{
    // The empty range {0, -1} makes a loop from first to last run zero times.
    if (rowCount <= 0)
        return {0, -1};
    // Takes the two ends in either order and cuts them to the list: anchor 5, index 2 and 4 rows
    // give {2, 3}. When both ends lie past the last row, lo exceeds hi and the range is empty.
    const int lo = std::max(0, std::min(anchor, index));
    const int hi = std::min(rowCount - 1, std::max(anchor, index));
    return {lo, hi};
}

void DocumentItemModel::selectDocument(int index)
{
    if (index < 0 || index >= count()) {
        qDebug("Invalid index %d!", index);
        return;
    }
    const CQ::Document::ID& id = m_rows.at(index);
    // The set decides whether the identifier is new, which keeps duplicates out of the ordered
    // list.
    if (m_selected.insert(id).second)
        m_selection.append(id);
    // The anchor moves even when the row was selected already, so the next shift selection starts
    // at the row last chosen.
    m_anchor = index;
    announceSelected({index});
    emitCount();
}

void DocumentItemModel::deselectDocument(int index)
{
    if (index < 0 || index >= count()) {
        qDebug("Invalid index %d!", index);
        return;
    }
    const CQ::Document::ID& id = m_rows.at(index);
    if (m_selected.erase(id) > 0)
        m_selection.removeOne(id);
    announceSelected({index});
    emitCount();
}

bool DocumentItemModel::isDocumentSelected(int index)
{
    return index >= 0 && index < count() && m_selected.count(m_rows.at(index)) > 0;
}

std::vector<int> DocumentItemModel::takeSelection()
{
    // Returns the rows that lose their mark, in selection order. Selected documents no longer in
    // the list have no row to report but leave the selection too. The summary and the signals are
    // left to the caller, which has to follow with announceSelected() and emitCount().
    std::vector<int> rows;
    rows.reserve(m_selection.size());
    for (const auto& id : std::as_const(m_selection)) {
        const int row = rowOf(id);
        if (row >= 0)
            rows.push_back(row);
    }
    m_selection.clear();
    m_selected.clear();
    return rows;
}

void DocumentItemModel::deselectAllDocuments()
{
    announceSelected(takeSelection());
    emitCount();
}

void DocumentItemModel::selectDocumentWithShift(int index, bool checkContent)
{
    // Without a selection there is no range to stretch, so this acts as a plain selection and sets
    // the anchor.
    if (m_selection.isEmpty()) {
        selectDocument(index);
        return;
    }

    // Starts with the rows that were selected, so those falling out of the range are announced as
    // well. With rows 2 to 4 selected from anchor 2, a shift selection at 3 collects 2, 3, 4, 2,
    // 3, and announceSelected() turns that into one signal for 2 to 4. The anchor stays put, so
    // repeated shift selections stretch from the same row.
    std::vector<int> rows = takeSelection();

    const auto [first, last] = shiftRange(m_anchor, index, count());
    if (last >= first) {
        const auto size = static_cast<std::size_t>(last - first + 1);
        m_selected.reserve(size);
        m_selection.reserve(static_cast<int>(size));
        rows.reserve(rows.size() + size);
    }
    for (int row = first; row <= last; ++row) {
        const CQ::Document::ID& id = m_rows.at(row);
        // entryOf() queues a read for an unread row, but the row is not added to the selection
        // when that read lands.
        if (checkContent) {
            // Not known to be local yet (not read): left out, as a document
            // whose content is not downloaded.
            const CacheEntry& entry = entryOf(id);
            if (!entry.read || !entry.row.valid || !entry.row.local)
                continue;
        }
        if (m_selected.insert(id).second)
            m_selection.append(id);
        rows.push_back(row);
    }
    announceSelected(std::move(rows));
    emitCount();
}

void DocumentItemModel::selectDocumentWithShift(int index)
{
    selectDocumentWithShift(index, false);
}

CQ::Document::ID DocumentItemModel::getDocumentId(int index)
{
    if (index < 0 || index >= count()) {
        qDebug("Invalid index %d!", index);
        return {};
    }
    return m_rows.at(index);
}

bool DocumentItemModel::isRectsIntersected(QRectF rect1, QRectF rect2)
{
    return rect1.intersects(rect2);
}

bool DocumentItemModel::isRectContainsPoint(QRectF rect, QPointF point)
{
    return rect.contains(point);
}

void DocumentItemModel::setData(QList<CQ::Document::ID> documentsIds)
{
    const int before = count();
    beginResetModel();
    m_rows = std::move(documentsIds);
    // Must come before the rowOf() call below, which rebuilds the index only while this flag is
    // down; otherwise the loop would keep and drop entries by the old list.
    m_rowOfValid = false;
    // Values of rows that stay answer until their re-read lands; rows that
    // left the list keep nothing unless they are selected (the selection
    // questions read them).
    (void)rowOf(CQ::Document::ID()); // rebuilds the row index for the new rows
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (m_rowOf.count(it->first) == 0 && m_selected.count(it->first) == 0) {
            it = m_cache.erase(it);
        } else {
            // Marks the entry without queueing anything: data() asks for the new read when a view
            // next wants the row, so a long list is not read at once.
            it->second.stale = true;
            ++it;
        }
    }
    endResetModel();
    if (count() != before)
        emit countChanged(count());
}

void DocumentItemModel::addDocumentId(CQ::Document::ID documentId, int index)
{
    // An identifier already listed is moved, not inserted a second time; an index outside the list
    // then leaves it where it is.
    const int row = rowOf(documentId);
    if (row >= 0) {
        if (index < 0 || index >= count() || index == row)
            return;
        // A move, not a reset: views keep their delegates.
        beginMoveRows(QModelIndex(), row, row, QModelIndex(), index > row ? index + 1 : index);
        // beginMoveRows() wants the row to land in front of, counted before the move, hence the +
        // 1 above when moving down; QList::move() wants the final position. Moving row 1 to 3
        // passes 4 there and 3 here.
        m_rows.move(row, index);
        m_rowOfValid = false;
        endMoveRows();
        return;
    }
    // An insertion may also go just past the last row: with 10 rows, index 99 becomes 10 and -5
    // becomes 0.
    const int at = std::clamp(index, 0, count());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, documentId);
    // Dropped before endInsertRows(), whose handlers may already look rows up.
    m_rowOfValid = false;
    endInsertRows();
    emit countChanged(count());
}

void DocumentItemModel::removeDocument(CQ::Document::ID documentId)
{
    const int row = rowOf(documentId);
    m_cache.erase(documentId);
    // The identifier stays in the selection, and getSelectedDocuments() goes on returning it until
    // the selection is cleared or replaced. The summary drops because the facts it was built from
    // have just been erased.
    if (m_selected.count(documentId) > 0)
        m_summary.valid = false;
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    m_rowOfValid = false;
    endRemoveRows();
    emit countChanged(count());
}

void DocumentItemModel::updateDocument(CQ::Document::ID documentId, QVector<int> roles)
{
    auto found = m_cache.find(documentId);
    if (found == m_cache.end()) {
        if (rowOf(documentId) < 0)
            return;
        // The document is listed but no one has asked about it yet; the refresh reads it anyway.
        found = m_cache.emplace(documentId, CacheEntry()).first;
    }
    CacheEntry& entry = found->second;
    // Roles add up until the announcement: refreshes for the name and then for the state end in
    // one signal naming both, while one refresh without roles makes it name them all.
    if (roles.isEmpty()) {
        entry.allRoles = true;
    } else {
        for (int role : std::as_const(roles)) {
            if (!entry.roles.contains(role))
                entry.roles.append(role);
        }
    }
    if (entry.pending) {
        // The read out may have started before the change: one more read
        // after it, however many refreshes come meanwhile.
        entry.again = true;
        return;
    }
    entry.stale = true;
    queueRead(documentId, entry);
}

void DocumentItemModel::updateDocument(CQ::Document::ID documentId)
{
    updateDocument(documentId, {});
}

int DocumentItemModel::getDocumentIndex(CQ::Document::ID documentId)
{
    const int row = rowOf(documentId);
    if (row >= 0)
        return row;
    // A missing document gives count(), not -1, so callers must compare with the row count.
    qDebug("Document not found!");
    return count();
}

QList<CQ::Document::ID> DocumentItemModel::getSelectedDocuments()
{
    return m_selection;
}

QString DocumentItemModel::resolveStateImage(std::shared_ptr<CQ::Document> document)
{
    const DocumentRow row = readHandedIn(document);
    return row.valid ? DocumentRow::stateImage(row.state, row.hasErrors) : QString();
}

QString DocumentItemModel::resolveDocumentState(std::shared_ptr<CQ::Document> document)
{
    const DocumentRow row = readHandedIn(document);
    return row.valid ? DocumentRow::stateText(row.state, row.waitingForMe) : QString();
}

bool DocumentItemModel::resolveUnreadState(std::shared_ptr<CQ::Document> document)
{
    return readHandedIn(document).unread;
}

void DocumentItemModel::applyRows(const std::vector<DocumentRow>& rows)
{
    for (const DocumentRow& row : rows) {
        const auto found = m_cache.find(row.id);
        if (found == m_cache.end())
            continue; // removed, or everything cleared, while it was read
        CacheEntry& entry = found->second;
        const bool firstRead = !entry.read;
        // Has to run before the old row is overwritten below. A version of 0 on either side does
        // not count as a change. The flag is kept in the entry because a further read may put the
        // announcement off.
        if (!firstRead && entry.row.previewPath == row.previewPath && entry.row.previewVersion != 0 &&
            row.previewVersion != 0 && entry.row.previewVersion != row.previewVersion)
            entry.newCopy = true;
        // Once per row that turns unreadable, not per read of it.
        if (!row.valid && (firstRead || entry.row.valid))
            qWarning("[FILE]The list cannot read document %s; its card stays empty until it is read again",
                     row.id.toString().c_str());
        entry.row = row;
        entry.read = true;
        entry.pending = false;
        entry.stale = false;
        if (m_selected.count(row.id) > 0)
            m_summary.valid = false;
        if (entry.again) {
            // Announce once, after the read that follows every refresh.
            entry.again = false;
            // The next pass will find `read` already set, so a first read is remembered in
            // allRoles; otherwise views would hear of the named roles alone and keep empty values
            // for the rest.
            entry.allRoles = entry.allRoles || firstRead;
            queueRead(row.id, entry);
            continue;
        }
        // An empty list tells views that all roles changed. That is meant for a first read, and it
        // also results when data() had a stale row read again, as no role was named then.
        QVector<int> roles;
        if (!firstRead && !entry.allRoles)
            roles = std::move(entry.roles);
        entry.roles.clear();
        entry.allRoles = false;
        const bool newCopy = std::exchange(entry.newCopy, false);
        // A selected document that has left the list still has its entry updated for the summary,
        // but there is no row to announce.
        int at = rowOf(row.id);
        if (at < 0)
            continue;
        if (newCopy) {
            // The same path names another file now: a view that could not
            // open the old one sees no preview and then the path again.
            announceAlso(roles, PreviewRole);
            // While this is set previewThere() says no, so a view that asks again during the
            // signal gets an empty path.
            entry.previewHeld = true;
            emit dataChanged(index(at, 0), index(at, 0), {PreviewRole});
            // The views' handlers may have changed the rows.
            const auto held = m_cache.find(row.id);
            // The hold must end before the second signal, or the view would read the empty path
            // again. The entry is looked up anew because a handler may have erased it, which would
            // leave `entry` dangling.
            if (held != m_cache.end())
                held->second.previewHeld = false;
            at = rowOf(row.id);
            if (held == m_cache.end() || at < 0)
                continue;
        }
        emit dataChanged(index(at, 0), index(at, 0), roles);
    }
}

void DocumentItemModel::queueRead(const CQ::Document::ID& id, CacheEntry& entry) const
{
    if (!m_worker)
        return;
    // Keeps further questions about the row from queueing more reads until applyRows() clears it.
    entry.pending = true;
    m_worker->queueReads({id});
}

bool DocumentItemModel::previewThere(const CQ::Document::ID& id, CacheEntry& entry) const
{
    const DocumentRow& row = entry.row;
    if (row.previewPath.isEmpty() || entry.previewHeld)
        return false;
    // The path is given out only while the file still has the version the row was read with; a row
    // without a version (0) is taken at its word. Say the row holds 7 and the file is now 8: the
    // answer is empty and a read is queued. If that read brings 8 under the same path, applyRows()
    // sees a new copy, announces the preview as gone and then announces the path.
    if (row.previewVersion == 0 ||
        KernelDocumentRowSource::previewVersion(row.previewPath) == row.previewVersion)
        return true;
    if (entry.pending) {
        // The read out announces every role, or this one with its own.
        if (!entry.allRoles)
            announceAlso(entry.roles, PreviewRole);
        return false;
    }
    entry.roles = {PreviewRole};
    entry.stale = true;
    queueRead(id, entry);
    return false;
}

DocumentItemModel::CacheEntry& DocumentItemModel::entryOf(const CQ::Document::ID& id) const
{
    CacheEntry& entry = m_cache[id];
    // Covers first reads only; reading a stale row again is up to data().
    if (!entry.read && !entry.pending)
        queueRead(id, entry);
    return entry;
}

int DocumentItemModel::rowOf(const CQ::Document::ID& id) const
{
    // Changes of the list just drop the flag, so several in a row cost one rebuild, at the next
    // lookup.
    if (!m_rowOfValid) {
        m_rowOf.clear();
        m_rowOf.reserve(static_cast<std::size_t>(m_rows.size()));
        // If an identifier is listed twice its first row wins, since emplace() leaves an existing
        // entry alone.
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOf.emplace(m_rows.at(row), row);
        m_rowOfValid = true;
    }
    const auto found = m_rowOf.find(id);
    return found != m_rowOf.end() ? found->second : -1;
}

const DocumentItemModel::Summary& DocumentItemModel::summary() const
{
    // May hold an answer built while some selected documents were unread; applyRows() drops the
    // flag when a selected document's read lands.
    if (m_summary.valid)
        return m_summary;
    Summary next;
    // Each action starts from the default and is narrowed document by document, so a single
    // document that forbids it turns it off for the whole selection.
    for (const auto& id : std::as_const(m_selection)) {
        const CacheEntry& entry = entryOf(id);
        const DocumentRow& row = entry.row;
        if (!entry.read) {
            // Its facts are not known yet: nothing they could forbid is
            // offered (a menu opened on a card before its read would offer
            // Delete for a template).
            next.rename = next.archive = next.exportable = next.deletable = false;
            continue;
        }
        // An unreadable document neither allows nor forbids anything.
        if (!row.valid)
            continue;
        const CQ::Document::State state = row.state;
        // The state decides about renaming only when one document is selected.
        if (m_selection.size() == 1)
            next.rename = state == CQ::Document::StateDraft || state == CQ::Document::StateTemplate;
        next.archive = next.archive && row.canArchive;
        next.exportable =
            next.exportable && (state == CQ::Document::StateDraft || state == CQ::Document::StateCompleted ||
                                state == CQ::Document::StateArchived);
        // A draft may be deleted whoever wrote it, a signing or completed document only by its
        // author, and other states not at all. One completed document by someone else among three
        // drafts therefore turns deletion off.
        next.deletable = next.deletable &&
                         (state == CQ::Document::StateDraft ||
                          ((state == CQ::Document::StateSigning || state == CQ::Document::StateCompleted) &&
                           row.authorIsMe));
    }
    next.valid = true;
    m_summary = next;
    return m_summary;
}

void DocumentItemModel::announceSelected(std::vector<int> rows)
{
    // Comes before the early return, because the selection can change without a listed row
    // changing, as when the selected documents have all left the list.
    m_summary.valid = false;
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const QVector<int> roles{SelectedRole};
    std::size_t start = 0;
    // Joins neighbouring rows into one signal per run; the extra step at i == rows.size() sends
    // the last run. Rows 7, 2, 3, 3, 4 become 2, 3, 4, 7 and give two signals, 2 to 4 and 7 to 7.
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        if (i == rows.size() || rows[i] != rows[i - 1] + 1) {
            emit dataChanged(index(rows[start], 0), index(rows[i - 1], 0), roles);
            start = i;
        }
    }
}

void DocumentItemModel::emitCount()
{
    // Callers drop the summary first, so a handler that asks for the menu roles gets answers for
    // the new selection.
    emit selectedDocumentsCountChanged(selectedItemsCount());
}
