#pragma once

#include "foundation/Shareton.h"
#include "records/Document.h"

#include <QObject>

/// Stand-in until the notifications issue replaces it: keeps the signatures
/// the shell calls and records each call in StandInLog.
class NotificationsController final : public QObject, public CQ::Shareton<NotificationsController>
{
    Q_OBJECT

public:
    /// Records "notifications deleted" and emits notificationsListDidChange().
    void deleteAllNotifications();
    /// Records "setEventListener".
    void setEventListener();
    /// Records "notifications stopped".
    void shutdown();

signals:
    void notificationsListDidChange();
    void openDocumentWithId(CQ::Document::ID documentId);

private:
    friend class CQ::Shareton<NotificationsController>;
    NotificationsController() = default;
};
