#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

class QMessageBox;

/// Watches the application for message boxes being shown (an event filter
/// on the application: QEvent::Show of a QMessageBox). Each is recorded
/// (title and text) and then handled from a zero-time timer, inside the
/// box's own nested loop: by the action given, else ended with no button
/// (done(0)). QML tests see it as "messageBoxes".
class MessageBoxWatcher final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString lastTitle READ lastTitle NOTIFY countChanged)
    Q_PROPERTY(QString lastText READ lastText NOTIFY countChanged)

public:
    /// Acts on the shown box, which is QApplication::activeModalWidget().
    using Action = std::function<void(QMessageBox* box)>;

    explicit MessageBoxWatcher(QObject* parent = nullptr);
    ~MessageBoxWatcher() override;

    /// The action for the next box only; then back to done(0).
    void setNextAction(Action action);
    /// The next box only is answered with `button` (a QMessageBox::StandardButton), as a click
    /// on it; a box without that button is ended with done(0).
    Q_INVOKABLE void answerNext(int button);
    [[nodiscard]] int count() const { return m_titles.size(); }
    [[nodiscard]] QString lastTitle() const;
    [[nodiscard]] QString lastText() const;
    Q_INVOKABLE void clear();
    /// The next box is saved as the screenshot `name` (Quick::saveScreenshot), then ended.
    Q_INVOKABLE void shootNext(const QString& name);

signals:
    void countChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList m_titles;
    QStringList m_texts;
    Action m_next;
};
