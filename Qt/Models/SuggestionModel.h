#pragma once

#include "records/DocumentParticipant.h"

#include <QObject>
#include <QString>

/// One contact the editor offers as a possible participant: identity (C++
/// only), display name as the owner built it, e-mail and avatar address.
/// Writers store and signal only a different value. GUI thread. Not final:
/// QML's registration derives from registered types.
class SuggestionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString avatarURL READ avatarURL WRITE setAvatarURL NOTIFY avatarURLChanged)

public:
    /// QML's form: the no-participant identity, three empty (not null) texts.
    explicit SuggestionModel(QObject* parent = nullptr);
    SuggestionModel(CQ::DocumentParticipant::ID suggestionId, const QString& email, const QString& name,
                    const QString& avatarURL, QObject* parent = nullptr);
    /// Logs "~SuggestionModel()".
    ~SuggestionModel() override;

    [[nodiscard]] const CQ::DocumentParticipant::ID& suggestionId() const { return m_suggestionId; }
    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QString email() const { return m_email; }
    [[nodiscard]] QString avatarURL() const { return m_avatarURL; }

    void setName(const QString& name);
    void setEmail(const QString& email);
    void setAvatarURL(const QString& avatarURL);

signals:
    void nameChanged();
    void emailChanged(QString email);
    void avatarURLChanged(QString avatarURL);
    /// Declared for QML; never emitted.
    void suggestionIdChanged();

private:
    CQ::DocumentParticipant::ID m_suggestionId;
    QString m_name = QStringLiteral("");
    QString m_email = QStringLiteral("");
    QString m_avatarURL = QStringLiteral("");
};
