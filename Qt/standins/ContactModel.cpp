/*
 * Holds one contact's values and tells listeners when one of them changes. Both full constructors
 * end in the one that takes the identifier as text, which fills the members without emitting
 * anything. The setters share one pattern: compare, store, then signal.
 */
#include "standins/ContactModel.h"

// The number is turned into decimal text, so 42 is kept as "42" and both constructors lead to the
// same stored form.
ContactModel::ContactModel(qint64 userId, const QString& firstName, const QString& lastName,
                           const QString& email, const QString& company, const QString& iconSource,
                           const QColor& color, int status, int annotationCount, QObject* parent)
    : ContactModel(QString::number(userId), firstName, lastName, email, company, iconSource, color, status,
                   annotationCount, parent)
{}

ContactModel::ContactModel(const QString& userId, const QString& firstName, const QString& lastName,
                           const QString& email, const QString& company, const QString& iconSource,
                           const QColor& color, int status, int annotationCount, QObject* parent)
    : QObject(parent)
    , m_userId(userId)
    , m_firstName(firstName)
    , m_lastName(lastName)
    , m_email(email)
    , m_company(company)
    , m_iconSource(iconSource)
    , m_color(color)
    , m_status(status)
    , m_annotationCount(annotationCount)
{}

void ContactModel::setFirstName(const QString& firstName)
{
    // An equal value ends here without a signal, which also stops two properties bound to each
    // other from updating endlessly.
    if (m_firstName == firstName)
        return;
    // Stored before the signal, so a directly connected slot that calls firstName() gets the new
    // value.
    m_firstName = firstName;
    emit firstNameChanged(m_firstName);
}

void ContactModel::setLastName(const QString& lastName)
{
    if (m_lastName == lastName)
        return;
    m_lastName = lastName;
    emit lastNameChanged(m_lastName);
}

void ContactModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged(m_email);
}

void ContactModel::setCompany(const QString& company)
{
    if (m_company == company)
        return;
    m_company = company;
    emit companyChanged(m_company);
}

void ContactModel::setIconSource(const QString& iconSource)
{
    if (m_iconSource == iconSource)
        return;
    m_iconSource = iconSource;
    emit iconSourceChanged(m_iconSource);
}

void ContactModel::setColor(const QColor& color)
{
    // QColor's comparison includes the colour model: the same red given once as RGB and once as
    // HSV counts as a change.
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged(m_color);
}

void ContactModel::setStatus(int status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}

void ContactModel::setAnnotationCount(int annotationCount)
{
    // The count is compared but not checked for range; a negative number would be stored and
    // signalled as it is.
    if (m_annotationCount == annotationCount)
        return;
    m_annotationCount = annotationCount;
    emit annotationCountChanged(m_annotationCount);
}
