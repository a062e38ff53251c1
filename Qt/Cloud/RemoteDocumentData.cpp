/*
 * Holds one node of a tree of remote files and folders, linked by plain pointers both ways.
 * setParent() links both directions, whereas addChild() and setChildren() change only this node's
 * list. A node owns its list of children but not the nodes in it, so whoever makes the nodes must
 * delete them.
 */
#include "Cloud/RemoteDocumentData.h"

#include <utility>

// Takes over `children`, which must come from new and belong to no other node, or be null.
// `parent` is only stored; its list does not gain this node.
RemoteDocumentData::RemoteDocumentData(QString title, QString iconSource, QString id, QString pathToFileOnHDD,
                                       bool isSelected, bool isFolder, float downloadProgress,
                                       bool isInDownloadingState, RemoteDocumentData* parent,
                                       QList<RemoteDocumentData*>* children)
    : m_title(std::move(title))
    , m_iconSource(std::move(iconSource))
    , m_id(std::move(id))
    , m_pathToFileOnHDD(std::move(pathToFileOnHDD))
    , m_isSelected(isSelected)
    , m_isFolder(isFolder)
    , m_downloadProgress(downloadProgress)
    , m_isInDownloadingState(isInDownloadingState)
    , m_parent(parent)
    , m_children(children)
{}

RemoteDocumentData::~RemoteDocumentData()
{
    delete m_children;
}

bool RemoteDocumentData::hasChildWithId(const QString& id) const
{
    // The list is made by the first addChild(), so null means no children yet.
    if (!m_children)
        return false;
    for (const RemoteDocumentData* child : *m_children) {
        if (child && child->id() == id)
            return true;
    }
    return false;
}

bool RemoteDocumentData::addChild(RemoteDocumentData* child)
{
    // Ids are unique among the children added here; a second one is refused and stays unlisted.
    if (!child || hasChildWithId(child->id()))
        return false;
    if (!m_children)
        m_children = new QList<RemoteDocumentData*>();
    m_children->append(child);
    return true;
}

void RemoteDocumentData::setParent(RemoteDocumentData* parent)
{
    m_parent = parent;
    if (parent)
        parent->addChild(this);
}

QList<RemoteDocumentData*> RemoteDocumentData::ancestors() const
{
    QList<RemoteDocumentData*> chain;
    // Yields the root first and the direct parent last, without this node: for A > B > C, C gives
    // A, B. A cycle of parents would never end.
    for (RemoteDocumentData* up = m_parent; up; up = up->parent())
        chain.prepend(up);
    return chain;
}

void RemoteDocumentData::setChildren(const QList<RemoteDocumentData*>& children)
{
    // Copied before the old list is deleted, because `children` may refer to that very list.
    auto* replacement = new QList<RemoteDocumentData*>(children);
    delete m_children;
    m_children = replacement;
}
