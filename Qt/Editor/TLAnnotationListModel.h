#pragma once

#include "records/DocumentParticipant.h"

#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class TLDocumentController;

/// The fields of one page as rows (kind, identifier, needs-update flag, owner when the row
/// was made) for the page's QML repeater. Roles 257 qmlFile, 258 annotationType,
/// 259 annotationId, 260 isNeedUpdate, 261 isMyAnnotation (owner equals me: kind 1 and the
/// signed-in user's number, read once at construction; an e-mail owner never matches).
///
/// setPageIndex() always reloads (equal or not); the controller's events change single rows.
/// The document comes from the controller (QPointer; none: no rows). Identifiers that are not
/// 32 hex digits match no row and add none.
///
/// GUI thread only.
class TLAnnotationListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
    /// Where the document comes from; QML sets it on a list of its own (the page list's marks).
    Q_PROPERTY(TLDocumentController* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    enum Roles
    {
        QmlFileRole = Qt::UserRole + 1, // 257
        AnnotationTypeRole,
        AnnotationIdRole,
        IsNeedUpdateRole,
        IsMyAnnotationRole, // 261
    };

    explicit TLAnnotationListModel(QObject* parent = nullptr);

    /// Where the document comes from (the page item sets it); does not reload.
    void setController(TLDocumentController* controller);
    [[nodiscard]] TLDocumentController* controller() const { return m_controller.data(); }
    [[nodiscard]] int pageIndex() const { return m_pageIndex; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    /// Role 0: "Column %1" (horizontal) or "Row %1"; other roles invalid.
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;
    /// Any field on `page` (the argument) owned by me now.
    Q_INVOKABLE bool checkForMyAnnotations(int page) const;

    /// Row operations for the page item; true when a row changed.
    bool addAnnotation(const QString& annotationId);
    bool markNeedUpdate(const QString& annotationId);
    bool removeAnnotation(const QString& annotationId);

public slots:
    void setPageIndex(int pageIndex);

signals:
    void pageIndexChanged(int pageIndex);
    void controllerChanged(TLDocumentController* controller);

private:
    struct Row
    {
        int annotationType = 0;
        QString annotationId;
        bool isNeedUpdate = false;
        CQ::DocumentParticipant::ID owner;
    };
    [[nodiscard]] int rowOf(const QString& annotationId) const;
    [[nodiscard]] bool isMine(const CQ::DocumentParticipant::ID& owner) const;

    QPointer<TLDocumentController> m_controller;
    std::vector<Row> m_rows;
    CQ::DocumentParticipant::ID m_me;
    int m_pageIndex = -1;
};
