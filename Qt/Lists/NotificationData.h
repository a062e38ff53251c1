#pragma once

#include "foundation/Object.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

/// One in-app notification, copied by value (also across queued connections:
/// registered by name as "NotificationData"). Its identifier is its own: the
/// 64-bit kernel event identifier it was made from, or, for an event without
/// one, one below zero (NotificationsController); id() and setId() read and write
/// its low 32 bits for older callers, id64() and setId64() the whole of it.
/// Two records are equal when their identifiers are, whatever else differs.
class NotificationData
{
public:
    /// Type 0, state 0, id 0, title "title", subtitle "subtitle", no icon,
    /// flags 0, an all-zero document identifier.
    NotificationData();
    /// The identifier as its low and high 32-bit halves.
    NotificationData(int type, int state, quint32 idLow, quint32 idHigh, const QString& title,
                     const QString& subtitle, const QString& iconSourcePath, int flags,
                     const CQ::Object::ID& documentId);
    /// The identifier as one 64-bit value.
    NotificationData(int type, int state, qint64 id, const QString& title, const QString& subtitle,
                     const QString& iconSourcePath, int flags, const CQ::Object::ID& documentId);

    [[nodiscard]] int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    [[nodiscard]] int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    /// The low 32 bits of the identifier.
    [[nodiscard]] quint32 id() const;
    /// The identifier becomes `id` (high half 0).
    void setId(quint32 id);
    [[nodiscard]] qint64 id64() const { return m_id; }
    void setId64(qint64 id) { m_id = id; }
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    [[nodiscard]] QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle) { m_subtitle = subtitle; }
    [[nodiscard]] QString iconSourcePath() const { return m_iconSourcePath; }
    void setIconSourcePath(const QString& path) { m_iconSourcePath = path; }
    [[nodiscard]] int flags() const { return m_flags; }
    void setFlags(int flags) { m_flags = flags; }
    [[nodiscard]] CQ::Object::ID documentId() const { return m_documentId; }
    void setDocumentId(const CQ::Object::ID& id) { m_documentId = id; }

    friend bool operator==(const NotificationData& a, const NotificationData& b) { return a.m_id == b.m_id; }
    friend bool operator!=(const NotificationData& a, const NotificationData& b) { return !(a == b); }

private:
    int m_type = 0;
    int m_state = 0;
    qint64 m_id = 0;
    QString m_title;
    QString m_subtitle;
    QString m_iconSourcePath;
    int m_flags = 0;
    CQ::Object::ID m_documentId;
};

Q_DECLARE_METATYPE(NotificationData)
