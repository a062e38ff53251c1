/*
 * Holds one suggested contact as a QObject whose setters compare, store and then signal, so a
 * listener that reads the property back gets the new value.
 */
#include "Models/SuggestionModel.h"

#include <utility>

#include <QtDebug>

SuggestionModel::SuggestionModel(QObject* parent)
    : QObject(parent)
{}

// Takes the e-mail before the name, while the members are declared name first. Both are strings,
// so swapped arguments would still compile.
SuggestionModel::SuggestionModel(CQ::DocumentParticipant::ID suggestionId, const QString& email,
                                 const QString& name, const QString& avatarURL, QObject* parent)
    : QObject(parent)
    , m_suggestionId(std::move(suggestionId))
    , m_name(name)
    , m_email(email)
    , m_avatarURL(avatarURL)
{}

SuggestionModel::~SuggestionModel()
{
    qDebug("~SuggestionModel()");
}

void SuggestionModel::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    // Carries no text, unlike the other two signals, so listeners have to call name().
    emit nameChanged();
}

void SuggestionModel::setEmail(const QString& email)
{
    if (email == m_email)
        return;
    m_email = email;
    emit emailChanged(m_email);
}

void SuggestionModel::setAvatarURL(const QString& avatarURL)
{
    if (avatarURL == m_avatarURL)
        return;
    m_avatarURL = avatarURL;
    emit avatarURLChanged(m_avatarURL);
}
