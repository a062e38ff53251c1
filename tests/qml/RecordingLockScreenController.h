#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

/// Stands in for the lock screen's controller in the QML tests: the same
/// property, signals and invokables; the invokables record their calls
/// ("unlock <text>", "changeAccount"), in order. The tests emit the signals
/// themselves.
class RecordingLockScreenController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString email MEMBER m_email NOTIFY emailChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QStringList calls() const { return m_calls; }
    /// Forgets the calls.
    Q_INVOKABLE void reset();

    Q_INVOKABLE void unlock(const QString& password);
    Q_INVOKABLE void changeAccount();

signals:
    void logout();
    void unlockSuccess();
    void unlockFail(QVariant error_msg);
    void emailChanged(QString email);
    void callsChanged();

private:
    void record(const QString& call);

    QString m_email;
    QStringList m_calls;
};
