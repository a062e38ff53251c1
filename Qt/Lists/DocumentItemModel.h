#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Lists/DocumentRow.h"
#include "documents/ObjectIDHash.h"
#include "records/Document.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>

class DocumentListWorker;
class DocumentRowSource;

/// The flat list behind every document grid: rows of document identifiers,
/// roles 257 to 276 (QML names in roleNames()), a multi-selection with an
/// anchor row for shift ranges, and the per-selection questions of the
/// context menus (roles 268 to 276, the same for every row).
///
/// Values: data() never calls the kernel. Every value comes from a row cache
/// keyed by identifier, one DocumentRow per read, read on the owner's
/// DocumentListWorker through a DocumentRowSource (attach()). A row not read
/// yet answers empty values of its roles' types and queues its read; a
/// refreshed row (updateDocument(), or every row after setData()) answers
/// its old values while one re-read is queued; each read ends in dataChanged
/// for its row (the roles asked, all roles for a first read). A row whose
/// document cannot be got answers invalid values. Repeated refreshes of a
/// row while its read waits or runs make one more read, not one each.
///
/// Previews: the file store removes a preview's plain copy when the preview
/// is replaced or fetched again, so a cached path may name a file that has
/// gone (a save while the list was hidden, then a refresh that answers the
/// old values). A row whose source found its preview (previewVersion not 0)
/// answers that path only while one stat finds the same copy there;
/// otherwise it answers no preview, and its re-read is queued and announces
/// role 262. A read that brings the same path as a new copy announces 262
/// twice, first with no preview: views drop an image that failed on the old
/// copy and load the path again.
///
/// Selection: kept in selection order, membership by hash; rows are found by
/// hash too, so selecting or clearing 10,000 rows is a few passes over them.
/// Each change announces role 265 for the rows concerned (contiguous rows in
/// one dataChanged) and then emits selectedDocumentsCountChanged once. The
/// selection questions use the cached rows of the selected identifiers,
/// worked out once per change of the selection or of their rows. A selected
/// row not read yet (its read is queued) makes every question that needs its
/// facts (rename, archive, export, delete) false until the read lands; a row
/// whose document cannot be got is skipped.
///
/// Bounds: getDocumentId() outside the rows is the null identifier and
/// selectDocument()/deselectDocument() do nothing there (each logs "Invalid
/// index %d!"); a shift range is clamped to the rows (anchor -1 or past the
/// last row included); moving a row onto its own place changes nothing.
///
/// GUI thread only. The owner stops its worker before this model goes.
class DocumentItemModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(int selectedItemsCount READ selectedItemsCount NOTIFY selectedDocumentsCountChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        NameRole = 257,
        CreationDateRole,
        StateRole,
        UnreadRole,
        HasErrorsRole,
        PreviewRole,
        StateSourceRole,
        ContentLoadingProgressRole,
        SelectedRole,
        DownloadingRole,
        DownloadedRole,
        OpenEnabledRole,
        RenameEnabledRole,
        ArchiveEnabledRole,
        ExportEnabledRole,
        EmailEnabledRole,
        CopyEnabledRole,
        TemplateEnabledRole,
        DeleteEnabledRole,
        UseEnabledRole, // 276
        /// Why the content's latest transfer failed, while it has errors (DocumentRow).
        TransferFailureRole,
    };
    Q_ENUM(Role)

    explicit DocumentItemModel(QObject* parent = nullptr);
    ~DocumentItemModel() override;

    /// Reads go to `worker` (borrowed; its reader is set here) through
    /// `source`. Without it rows are never read (empty values).
    void attach(DocumentListWorker* worker, std::shared_ptr<DocumentRowSource> source);

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    using QAbstractItemModel::setData;

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] int selectedItemsCount() const { return static_cast<int>(m_selection.size()); }
    [[nodiscard]] int anchorRow() const { return m_anchor; }
    /// Nobody is signed in: no rows, no cached values, no selection, anchor -1.
    void clearAll();
    /// `id` has a row.
    [[nodiscard]] bool contains(const CQ::Document::ID& id) const { return rowOf(id) >= 0; }
    /// The cached facts of `id`; null when never read.
    [[nodiscard]] const DocumentRow* cachedRow(const CQ::Document::ID& id) const;

    /// The rows from min(anchor, index) to max(anchor, index) clamped to
    /// [0, rowCount - 1]; {0, -1} (empty) without rows.
    [[nodiscard]] static std::pair<int, int> shiftRange(int anchor, int index, int rowCount);

    Q_INVOKABLE void selectDocument(int index);
    Q_INVOKABLE void deselectDocument(int index);
    Q_INVOKABLE bool isDocumentSelected(int index);
    Q_INVOKABLE void deselectAllDocuments();
    Q_INVOKABLE void selectDocumentWithShift(int index, bool checkContent);
    Q_INVOKABLE void selectDocumentWithShift(int index);
    Q_INVOKABLE CQ::Document::ID getDocumentId(int index);
    Q_INVOKABLE bool isRectsIntersected(QRectF rect1, QRectF rect2);
    Q_INVOKABLE bool isRectContainsPoint(QRectF rect, QPointF point);

public slots:
    /// Replaces the rows (a reset); selection and anchor stay; every cached
    /// row is re-read when next shown.
    void setData(QList<CQ::Document::ID> documentsIds);
    /// Inserts `documentId` at `index`, or moves its row there (nothing when
    /// `index` is not below the row count or is its own row).
    void addDocumentId(CQ::Document::ID documentId, int index);
    /// Removes the identifier's row and its cached values; the selection stays.
    void removeDocument(CQ::Document::ID documentId);
    /// Re-reads the row; its read announces `roles` (empty: all).
    void updateDocument(CQ::Document::ID documentId, QVector<int> roles);
    void updateDocument(CQ::Document::ID documentId);
    /// The identifier's row; the row count (and "Document not found!") when absent.
    int getDocumentIndex(CQ::Document::ID documentId);
    QList<CQ::Document::ID> getSelectedDocuments();
    /// The role values of a document handed in. These read the kernel on the
    /// calling thread: the list itself never calls them on the GUI thread.
    QString resolveStateImage(std::shared_ptr<CQ::Document> document);
    QString resolveDocumentState(std::shared_ptr<CQ::Document> document);
    bool resolveUnreadState(std::shared_ptr<CQ::Document> document);

signals:
    void selectedDocumentsCountChanged(int selectedItemsCount);
    void countChanged(int count);

private:
    struct CacheEntry
    {
        DocumentRow row;
        bool read = false;    // `row` holds a read
        bool pending = false; // a read is queued or running
        bool stale = false;   // re-read when next touched
        bool again = false;   // refreshed while pending: one more read
        bool allRoles = false;
        bool previewHeld = false; // answers no preview while set
        bool newCopy = false;     // a read brought another copy of the same path
        QVector<int> roles;       // announced when the read lands
    };
    struct Summary
    {
        bool valid = false;
        bool rename = false;
        bool archive = true;
        bool exportable = true;
        bool deletable = true;
    };

    /// Results of the worker's reads (queued to this object).
    void applyRows(const std::vector<DocumentRow>& rows);
    /// Marks the entry pending and queues its read (once).
    void queueRead(const CQ::Document::ID& id, CacheEntry& entry) const;
    /// The entry's preview may be answered: it has one, it is not held back,
    /// and it is the copy the source found. When the copy differs, role 262
    /// is announced after the entry's next read, queued unless one is out.
    [[nodiscard]] bool previewThere(const CQ::Document::ID& id, CacheEntry& entry) const;
    /// The cache entry of `id`, its first read queued when none was.
    CacheEntry& entryOf(const CQ::Document::ID& id) const;
    [[nodiscard]] int rowOf(const CQ::Document::ID& id) const; // -1 when absent
    [[nodiscard]] const Summary& summary() const;
    /// Empties the selection; the rows it held (those still listed).
    [[nodiscard]] std::vector<int> takeSelection();
    /// dataChanged(265) for `rows`, merged into contiguous ranges.
    void announceSelected(std::vector<int> rows);
    void emitCount();

    QList<CQ::Document::ID> m_rows;
    mutable std::unordered_map<CQ::Document::ID, int, CQ::ObjectIDHash> m_rowOf;
    mutable bool m_rowOfValid = false;
    mutable std::unordered_map<CQ::Document::ID, CacheEntry, CQ::ObjectIDHash> m_cache;
    QList<CQ::Document::ID> m_selection;
    std::unordered_set<CQ::Document::ID, CQ::ObjectIDHash> m_selected;
    int m_anchor = -1;
    mutable Summary m_summary;
    DocumentListWorker* m_worker = nullptr; // borrowed
    std::shared_ptr<DocumentRowSource> m_source;
};
