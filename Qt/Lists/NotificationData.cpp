/*
 * Builds notification records and converts their 64-bit identifier to and from 32-bit halves; the
 * constructor taking two halves joins them and delegates to the one taking the whole.
 */
#include "Lists/NotificationData.h"

NotificationData::NotificationData()
    : m_title(QStringLiteral("title"))
    , m_subtitle(QStringLiteral("subtitle"))
{}

// The high half is widened before the shift: low 5 and high 1 give 4294967301.
NotificationData::NotificationData(int type, int state, quint32 idLow, quint32 idHigh, const QString& title,
                                   const QString& subtitle, const QString& iconSourcePath, int flags,
                                   const CQ::Object::ID& documentId)
    : NotificationData(type, state, static_cast<qint64>((static_cast<quint64>(idHigh) << 32) | idLow), title,
                       subtitle, iconSourcePath, flags, documentId)
{}

NotificationData::NotificationData(int type, int state, qint64 id, const QString& title,
                                   const QString& subtitle, const QString& iconSourcePath, int flags,
                                   const CQ::Object::ID& documentId)
    : m_type(type)
    , m_state(state)
    , m_id(id)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_iconSourcePath(iconSourcePath)
    , m_flags(flags)
    , m_documentId(documentId)
{}

quint32 NotificationData::id() const
{
    // A negative identifier keeps its low bits: -1 reads as 4294967295.
    return static_cast<quint32>(static_cast<quint64>(m_id) & 0xffffffffu);
}

void NotificationData::setId(quint32 id)
{
    // Widening an unsigned value adds no sign, so the result is never negative.
    m_id = static_cast<qint64>(id);
}
