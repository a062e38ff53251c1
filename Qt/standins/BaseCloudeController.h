#pragma once

#include <QObject>
#include <QString>

/// Stand-in until the cloud issue replaces it: keeps the signatures the shell
/// calls and records each call in StandInLog. Status 2 means authorised.
class BaseCloudeController : public QObject
{
    Q_OBJECT

public:
    /// `name` prefixes the recorded entries ("<name> grant").
    BaseCloudeController(QString name, QString clientId, QString clientKey, QObject* parent = nullptr);

    [[nodiscard]] QString name() const { return m_name; }
    /// 2 when authorised, else 0.
    [[nodiscard]] int status() const { return m_status; }

    /// Records "<name> reset"; status 0; emits statusChanged().
    void reset();
    /// Tests: sets the status (statusChanged() on change).
    void setStatusForTest(int status);
    /// Tests: as an authorisation arriving: status 2, authenticated(), statusChanged().
    void emitAuthenticatedForTest();

public slots:
    /// Records "<name> grant".
    void grant();

signals:
    void authenticated();
    void statusChanged();

private:
    QString m_name;
    QString m_clientId;
    QString m_clientKey;
    int m_status = 0;
};
