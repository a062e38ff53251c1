#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QString>

/// A modal message box for QML: plain text, the standard buttons of
/// QMessageBox (QtQuick.Dialogs' StandardButton values), one signal per
/// button plus accepted() or rejected(). The item itself shows nothing.
///
/// open() runs the box in a nested event loop and returns when it closed. A
/// title or text set while it is open shows in it at once.
/// It guards itself across that loop: when QML destroys the item meanwhile
/// (the destructor ends the box), open() emits nothing and touches nothing
/// of the item. A QML signal handler that called open() is not guarded: QML
/// aborts the process when an object is destroyed while one of its handlers
/// runs (a quit that closes the window under the box). A box that tells
/// something and needs no answer where it is asked opens with openLater():
/// its loop then runs from the event loop, outside every handler. GUI thread
/// only.
class TLMessageDialog : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(
        int standardButtons READ standardButtons WRITE setStandardButtons NOTIFY standardButtonsChanged)
    Q_PROPERTY(int defaultButton READ defaultButton WRITE setDefaultButton NOTIFY defaultButtonChanged)
    Q_PROPERTY(int escapeButton READ escapeButton WRITE setEscapeButton NOTIFY escapeButtonChanged)
    /// True while the box shows (from open() until it closed, by whatever means).
    Q_PROPERTY(bool opened READ opened NOTIFY openedChanged)

public:
    explicit TLMessageDialog(QQuickItem* parent = nullptr);
    /// Ends a box still open (its result then emits nothing).
    ~TLMessageDialog() override;

    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] int standardButtons() const { return m_standardButtons; }
    [[nodiscard]] int defaultButton() const { return m_defaultButton; }
    [[nodiscard]] int escapeButton() const { return m_escapeButton; }
    [[nodiscard]] bool opened() const { return m_box != nullptr; }

    Q_INVOKABLE void open();
    /// open() from the event loop, once the caller has returned; nothing when
    /// the item is destroyed first.
    Q_INVOKABLE void openLater();
    /// Closes an open box as its window's close button would (the box
    /// decides by its escape button); nothing when none is open.
    Q_INVOKABLE void close();

public slots:
    void setTitle(const QString& title);
    void setText(const QString& text);
    void setStandardButtons(int buttons);
    void setDefaultButton(int button);
    void setEscapeButton(int button);

signals:
    void titleChanged(QString title);
    void textChanged(QString text);
    void standardButtonsChanged(int standardButtons);
    void defaultButtonChanged(int defaultButton);
    void escapeButtonChanged(int escapeButton);
    /// Before the result's signals when the box closes.
    void openedChanged(bool opened);
    void ok();
    void cancel();
    void yes();
    void no();
    void apply();
    void discard();
    void save();
    void accepted();
    void rejected();

private:
    QString m_title;
    QString m_text;
    int m_standardButtons = 0;
    int m_defaultButton = 0;
    int m_escapeButton = 0;
    QPointer<QMessageBox> m_box; // while open() runs
};
