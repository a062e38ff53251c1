#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

/// One remote file or folder as the cloud dialog lists it, and a node of the
/// tree of folders listed so far. A plain record, not a QObject.
///
/// Ownership: a record owns its `children` list (the QList object, made by
/// addChild() or setChildren() and deleted with the record) but none of the
/// records in it, nor its parent: the dialog's controller owns every record
/// of a tree and frees them together. Models and the breadcrumb hold
/// pointers into the tree.
///
/// Identifiers are unique among one folder's children (case-sensitive):
/// addChild() of an identifier already there changes nothing.
/// GUI thread.
class RemoteDocumentData
{
public:
    /// Empty texts, both flags false, progress 0, no parent, no children list.
    RemoteDocumentData() = default;
    /// The ten values in this order; `children` is taken over (owned from
    /// now on). Does not add itself to `parent` (setParent() does).
    RemoteDocumentData(QString title, QString iconSource, QString id, QString pathToFileOnHDD,
                       bool isSelected, bool isFolder, float downloadProgress, bool isInDownloadingState,
                       RemoteDocumentData* parent, QList<RemoteDocumentData*>* children);
    /// Deletes the children list (not the records in it).
    ~RemoteDocumentData();
    RemoteDocumentData(const RemoteDocumentData&) = delete;
    RemoteDocumentData& operator=(const RemoteDocumentData&) = delete;

    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] const QString& iconSource() const { return m_iconSource; }
    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& pathToFileOnHDD() const { return m_pathToFileOnHDD; }
    [[nodiscard]] bool isSelected() const { return m_isSelected; }
    [[nodiscard]] bool isFolder() const { return m_isFolder; }
    [[nodiscard]] float downloadProgress() const { return m_downloadProgress; }
    [[nodiscard]] bool isInDownloadingState() const { return m_isInDownloadingState; }
    /// The file's size in bytes as the listing gave it; -1 when it gave none.
    [[nodiscard]] qint64 size() const { return m_size; }
    /// Null for the root.
    [[nodiscard]] RemoteDocumentData* parent() const { return m_parent; }
    /// Null until the folder has been listed (or given a list).
    [[nodiscard]] QList<RemoteDocumentData*>* children() const { return m_children; }

    void setTitle(const QString& title) { m_title = title; }
    void setIconSource(const QString& iconSource) { m_iconSource = iconSource; }
    void setId(const QString& id) { m_id = id; }
    void setPathToFileOnHDD(const QString& path) { m_pathToFileOnHDD = path; }
    void setIsSelected(bool isSelected) { m_isSelected = isSelected; }
    void setIsFolder(bool isFolder) { m_isFolder = isFolder; }
    void setDownloadProgress(float progress) { m_downloadProgress = progress; }
    void setIsInDownloadingState(bool downloading) { m_isInDownloadingState = downloading; }
    void setSize(qint64 size) { m_size = size; }

    /// The children list exists and holds a record with this `id`.
    [[nodiscard]] bool hasChildWithId(const QString& id) const;
    /// Appends `child` (making the list when missing) unless a child with its
    /// identifier is there; true when appended. Null is refused.
    bool addChild(RemoteDocumentData* child);
    /// Sets the parent; a non-null parent gets this record through addChild().
    void setParent(RemoteDocumentData* parent);
    /// The ancestors from the root down to the parent; empty for the root.
    [[nodiscard]] QList<RemoteDocumentData*> ancestors() const;
    /// Replaces the children list by a new list of the same pointers.
    void setChildren(const QList<RemoteDocumentData*>& children);

private:
    QString m_title;
    QString m_iconSource;
    QString m_id;
    QString m_pathToFileOnHDD;
    bool m_isSelected = false;
    bool m_isFolder = false;
    float m_downloadProgress = 0.0F;
    bool m_isInDownloadingState = false;
    qint64 m_size = -1;
    RemoteDocumentData* m_parent = nullptr;
    QList<RemoteDocumentData*>* m_children = nullptr; // owned (the list, not the records)
};
