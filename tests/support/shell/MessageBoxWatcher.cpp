/*
 * Notices each QMessageBox the application shows, keeps its title and text, and by default ends it
 * so that a test does not hang in a modal loop. One action can be armed beforehand; the event
 * filter takes it when a box appears and runs it from a timer. answerNext() and shootNext() fill
 * the same single slot, so the one armed last wins.
 */
#include "support/shell/MessageBoxWatcher.h"

#include "support/shell/QuickFind.h"

#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>

MessageBoxWatcher::MessageBoxWatcher(QObject* parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void MessageBoxWatcher::setNextAction(Action action)
{
    m_next = std::move(action);
}

void MessageBoxWatcher::answerNext(int button)
{
    setNextAction([button](QMessageBox* box) {
        if (QAbstractButton* const shown = box->button(static_cast<QMessageBox::StandardButton>(button)))
            shown->click();
        else
            box->done(0);
    });
}

QString MessageBoxWatcher::lastTitle() const
{
    return m_titles.isEmpty() ? QString() : m_titles.last();
}

QString MessageBoxWatcher::lastText() const
{
    return m_texts.isEmpty() ? QString() : m_texts.last();
}

void MessageBoxWatcher::clear()
{
    // Only the records go; an action already armed stays for the next box.
    m_titles.clear();
    m_texts.clear();
    emit countChanged();
}

void MessageBoxWatcher::shootNext(const QString& name)
{
    setNextAction([name](QMessageBox* box) {
        CQ::Test::Quick::saveScreenshot(box, name);
        // On a real display (xvfb), the whole screen as well: the box over its window.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen()) {
            // Lets pending events run first, so the box has a chance to be painted before the
            // screen is grabbed.
            QCoreApplication::processEvents();
            CQ::Test::Quick::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                            QStringLiteral("screen-") + name);
        }
        box->done(0);
    });
}

bool MessageBoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            m_titles.append(box->windowTitle());
            m_texts.append(box->text());
            emit countChanged();
            // Acted on from the box's own nested loop, once it runs; the box may be gone by then.
            Action action = std::exchange(m_next, Action());
            // The action has already left m_next, so a second box opened by it gets the default
            // ending. With the watcher as context, the timer does nothing once the watcher is
            // destroyed.
            QTimer::singleShot(0, this, [guard = QPointer<QMessageBox>(box), action = std::move(action)] {
                if (!guard)
                    return;
                if (action)
                    action(guard);
                else
                    guard->done(0);
            });
        }
    }
    // The event is passed on; filtering it out would keep the box from handling its own show.
    return QObject::eventFilter(watched, event);
}
