#pragma once

#include "Lists/NotificationData.h"
#include "Lists/NotificationsController.h"
#include "records/Document.h"

#include <QObject>
#include <QString>

/// Quick Test helper ("notificationFeeder"): puts notifications into the
/// process-wide list as the worker's outcomes do, and counts the documents
/// the list asks to open. GUI thread.
class NotificationFeeder final : public QObject
{
    Q_OBJECT

public:
    NotificationFeeder()
    {
        connect(NotificationsController::getInstance().get(), &NotificationsController::openDocumentWithId,
                this, [this](const CQ::Document::ID& documentId) {
                    ++m_opened;
                    m_lastOpened = static_cast<int>(documentId.word(3));
                });
    }

    /// A notification of `type` with `title`, `icon` (empty: none) and the
    /// identifier `idHigh` * 2^32 + `idLow`, for document n (an identifier of
    /// the form 0x43, 0, 0, n).
    Q_INVOKABLE void add(int type, const QString& title, const QString& icon, uint idLow, uint idHigh,
                         uint documentNumber)
    {
        NotificationsController::getInstance()->onAddNewNotification(NotificationData(
            type, 0, idLow, idHigh, title, {},
            icon.isEmpty() ? QString::fromLatin1(NotificationsController::DefaultIcon) : icon, 0,
            CQ::Document::ID(0x43, 0, 0, documentNumber)));
    }
    /// openDocumentWithId() emissions so far.
    Q_INVOKABLE int openedCount() const { return m_opened; }
    /// The last opened document's number (its last word); -1 before any.
    Q_INVOKABLE int lastOpened() const { return m_lastOpened; }

private:
    int m_opened = 0;
    int m_lastOpened = -1;
};
