/*
 * Holds one person's fields and announces each change to its listeners. Construction fills the
 * members without signalling; after that each setter compares, stores and then emits, so a handler
 * that reads the property back gets the new value. A handler that writes the same value again
 * stops at the comparison, which keeps two-way bindings from looping. The participant identifier
 * has no setter here and stays as constructed.
 */
#include "Models/ContactModel.h"

#include <utility>

#include <QtGlobal>

ContactModel::ContactModel(QObject* parent)
    : ContactModel(CQ::DocumentParticipant::ID(), QString(), QString(), QString(), QString(), QString(),
                   QColor(Qt::red), 0, 0, parent)
{}

// The identifier is taken by value and moved into its member; the strings are implicitly shared by
// Qt, so copying them here does not duplicate their text.
ContactModel::ContactModel(CQ::DocumentParticipant::ID participantId, const QString& firstName,
                           const QString& lastName, const QString& email, const QString& company,
                           const QString& iconSource, const QColor& color, int status, int annotations,
                           QObject* parent)
    : QObject(parent)
    , m_participantId(std::move(participantId))
    , m_firstName(firstName)
    , m_lastName(lastName)
    , m_email(email)
    , m_company(company)
    , m_iconSource(iconSource)
    , m_color(color)
    , m_status(status)
    , m_annotations(annotations)
{}

ContactModel::~ContactModel()
{
    qDebug("Destructor for ContactModel was called");
}

// Testing both names first keeps a stray space out: "Ann" with an empty last name gives "Ann", not
// "Ann ". With all three fields empty the result is an empty string.
QString ContactModel::displayName() const
{
    if (!m_firstName.isEmpty() && !m_lastName.isEmpty())
        return m_firstName + QLatin1Char(' ') + m_lastName;
    if (!m_firstName.isEmpty())
        return m_firstName;
    if (!m_lastName.isEmpty())
        return m_lastName;
    return m_email;
}

void ContactModel::setFirstName(const QString& firstName)
{
    if (m_firstName == firstName)
        return;
    m_firstName = firstName;
    emit firstNameChanged();
}

void ContactModel::setLastName(const QString& lastName)
{
    if (m_lastName == lastName)
        return;
    m_lastName = lastName;
    emit lastNameChanged();
}

void ContactModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void ContactModel::setCompany(const QString& company)
{
    if (m_company == company)
        return;
    m_company = company;
    emit companyChanged();
}

void ContactModel::setIconSource(const QString& iconSource)
{
    if (m_iconSource == iconSource)
        return;
    m_iconSource = iconSource;
    emit iconSourceChanged();
}

void ContactModel::setColor(const QColor& color)
{
    // QColor equality also compares the colour model, so the same shade given as RGB and then as
    // HSV counts as a change.
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
}

void ContactModel::setStatus(int status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void ContactModel::setAnnotations(int annotations)
{
    if (m_annotations == annotations)
        return;
    m_annotations = annotations;
    emit annotationsChanged(m_annotations);
}
