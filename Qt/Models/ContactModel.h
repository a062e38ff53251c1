#pragma once

#include "foundation/SharedFromThis.h"
#include "records/DocumentParticipant.h"

#include <QColor>
#include <QObject>
#include <QString>

/// One person as QML shows it: an address-book contact or a document's
/// participant. Every writer stores and signals only when the value differs;
/// no writer signals displayNameChanged (the name is computed on each read).
///
/// Made by QML (empty texts, colour red), by the lists
/// (ContactListModel, held by shared pointer, no parent) and by controllers.
/// GUI thread only: pool tasks hand over values, never these objects.
/// Not final: QML's registration derives from registered types.
class ContactModel : public QObject, public CQ::SharedFromThis<ContactModel>
{
    Q_OBJECT
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY firstNameChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY lastNameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString company READ company WRITE setCompany NOTIFY companyChanged)
    Q_PROPERTY(QString iconSource READ iconSource WRITE setIconSource NOTIFY iconSourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(int annotations READ annotations WRITE setAnnotations NOTIFY annotationsChanged)

public:
    enum ParticipantStatus
    {
        Signer = 0,
        Observer = 1,
    };
    Q_ENUM(ParticipantStatus)

    /// The form QML creates: empty texts (nothing to show until the person is
    /// known), no icon, red, status 0, the no-participant identifier, 0
    /// annotations.
    explicit ContactModel(QObject* parent = nullptr);
    /// Every field from the arguments.
    ContactModel(CQ::DocumentParticipant::ID participantId, const QString& firstName, const QString& lastName,
                 const QString& email, const QString& company, const QString& iconSource, const QColor& color,
                 int status, int annotations, QObject* parent = nullptr);
    /// Logs "Destructor for ContactModel was called".
    ~ContactModel() override;

    [[nodiscard]] const CQ::DocumentParticipant::ID& participantId() const { return m_participantId; }
    [[nodiscard]] QString firstName() const { return m_firstName; }
    [[nodiscard]] QString lastName() const { return m_lastName; }
    [[nodiscard]] QString email() const { return m_email; }
    [[nodiscard]] QString company() const { return m_company; }
    [[nodiscard]] QString iconSource() const { return m_iconSource; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] int annotations() const { return m_annotations; }
    /// "first last" when both are set; else the one that is set; else the
    /// e-mail address.
    [[nodiscard]] QString displayName() const;

    void setFirstName(const QString& firstName);
    void setLastName(const QString& lastName);
    void setEmail(const QString& email);
    void setCompany(const QString& company);
    void setIconSource(const QString& iconSource);
    void setColor(const QColor& color);
    void setStatus(int status);

public slots:
    void setAnnotations(int annotations);

signals:
    void firstNameChanged();
    void lastNameChanged();
    void emailChanged();
    void companyChanged();
    void iconSourceChanged();
    void colorChanged();
    void statusChanged();
    /// Declared for QML's notify; never emitted.
    void displayNameChanged(QString displayName);
    void annotationsChanged(int annotations);

private:
    CQ::DocumentParticipant::ID m_participantId;
    QString m_firstName;
    QString m_lastName;
    QString m_email;
    QString m_company;
    QString m_iconSource;
    QColor m_color;
    int m_status = 0;
    int m_annotations = 0;
};
