/*
 * Declares a contact as a QObject whose values QML can read, write and bind to through properties.
 * A write from QML goes through the same setter as one from C++, and the setter's signal makes
 * bindings read the value again. The identifier stands apart: it is given at construction and has
 * neither a property nor a setter.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

/// Stand-in until the contacts issue replaces it: keeps the signatures the
/// shell calls (one contact as QML shows it); records nothing, as it only
/// holds values. Each setter signals when the value changes.
class ContactModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY firstNameChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY lastNameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString company READ company WRITE setCompany NOTIFY companyChanged)
    Q_PROPERTY(QString iconSource READ iconSource WRITE setIconSource NOTIFY iconSourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(
        int annotationCount READ annotationCount WRITE setAnnotationCount NOTIFY annotationCountChanged)

public:
    /// An empty contact (QML creates the type by name).
    explicit ContactModel(QObject* parent = nullptr)
        : QObject(parent)
    {}
    // For callers with a numeric identifier; it is stored as decimal text.
    ContactModel(qint64 userId, const QString& firstName, const QString& lastName, const QString& email,
                 const QString& company, const QString& iconSource, const QColor& color, int status,
                 int annotationCount, QObject* parent = nullptr);
    // Takes the identifier as text and stores it unchanged, without checking that it is a number
    // or not empty.
    ContactModel(const QString& userId, const QString& firstName, const QString& lastName,
                 const QString& email, const QString& company, const QString& iconSource, const QColor& color,
                 int status, int annotationCount, QObject* parent = nullptr);

    // Empty for a contact made with the parent-only constructor, and it stays so, since nothing
    // sets it later. QML cannot read it, as it is neither a property nor invokable.
    [[nodiscard]] QString userId() const { return m_userId; }
    [[nodiscard]] QString firstName() const { return m_firstName; }
    [[nodiscard]] QString lastName() const { return m_lastName; }
    [[nodiscard]] QString email() const { return m_email; }
    [[nodiscard]] QString company() const { return m_company; }
    [[nodiscard]] QString iconSource() const { return m_iconSource; }
    // An invalid QColor until one is given to a constructor or to setColor().
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] int annotationCount() const { return m_annotationCount; }

    // These setters are the WRITE side of the properties above. Setting the value already held
    // does nothing, so callers may set all fields again without causing needless updates.
    void setFirstName(const QString& firstName);
    void setLastName(const QString& lastName);
    void setEmail(const QString& email);
    void setCompany(const QString& company);
    void setIconSource(const QString& iconSource);
    void setColor(const QColor& color);
    void setStatus(int status);
    void setAnnotationCount(int annotationCount);

signals:
    // Each signal carries the new value, which the contact already holds when the signal is sent.
    void firstNameChanged(QString firstName);
    void lastNameChanged(QString lastName);
    void emailChanged(QString email);
    void companyChanged(QString company);
    void iconSourceChanged(QString iconSource);
    void colorChanged(QColor color);
    void statusChanged(int status);
    void annotationCountChanged(int annotationCount);

private:
    // Not changed after construction, so it can identify the contact while the other fields are
    // edited.
    QString m_userId;
    QString m_firstName;
    QString m_lastName;
    QString m_email;
    QString m_company;
    QString m_iconSource;
    QColor m_color;
    // The initialisers here serve the parent-only constructor, which sets no member; without them
    // both numbers would start undefined.
    int m_status = 0;
    int m_annotationCount = 0;
};
